// Stands in for Orvanel.exe beside the replay chooser: opens the analyzer through the Gpib-32.dll
// beside it, as the program's first click does, writes the descriptor it got and the scenario it
// was started on to the file REPLAY_NOTE names, and ends with status 3, which the chooser hands on.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main() {
    using ibdev_fn = int(__stdcall*)(int, int, int, int, int, int);
    const char* note = std::getenv("REPLAY_NOTE");
    std::FILE* out = note ? std::fopen(note, "wb") : nullptr;
    if (!out)
        return 1;
    HMODULE driver = LoadLibraryW(L"Gpib-32.dll");
    void* found = driver ? reinterpret_cast<void*>(GetProcAddress(driver, "ibdev")) : nullptr;
    auto ibdev = reinterpret_cast<ibdev_fn>(found);
    std::fprintf(out, "ud %d\n", ibdev ? ibdev(0, 8, 0, 13, 1, 0) : -1);
    const char* scenario = std::getenv("GPIB_SIM_SCENARIO");
    std::fprintf(out, "scenario %s\n", scenario ? scenario : "none");
    if (std::FILE* in = scenario ? std::fopen(scenario, "rb") : nullptr) {
        char text[4096];
        const std::size_t n = std::fread(text, 1, sizeof text, in);
        std::fwrite(text, 1, n, out);
        std::fclose(in);
    }
    std::fclose(out);
    return 3;
}
