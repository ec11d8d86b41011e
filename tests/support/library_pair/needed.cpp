// A library that another one needs, beside it in the same folder.
extern "C" __declspec(dllexport) int needed_value() { return 42; }
