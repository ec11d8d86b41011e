// A library that cannot load without needed.dll from its own folder.
extern "C" __declspec(dllimport) int needed_value();
extern "C" __declspec(dllexport) int needing_value() { return needed_value() + 1; }
