// The machine-dependent part on Windows: processes, memory, the clock.
#include "bench/support/process.h"

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <stdexcept>

namespace bench {

namespace {

std::wstring self_path() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n == MAX_PATH)
        throw std::runtime_error("cannot find this executable's path");
    return std::wstring(path, n);
}

std::wstring quoted(const std::wstring& word) { return L"\"" + word + L"\""; }

PROCESS_MEMORY_COUNTERS memory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return {};
    return counters;
}

} // namespace

long resident_kib() { return static_cast<long>(memory().WorkingSetSize / 1024); }
long peak_resident_kib() { return static_cast<long>(memory().PeakWorkingSetSize / 1024); }

long long monotonic_ns() {
    static const long long frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    return now.QuadPart / frequency * 1000000000LL +
           now.QuadPart % frequency * 1000000000LL / frequency;
}

Spawned spawn(const std::vector<std::string>& args, long long* start_ns) {
    static const std::wstring exe = self_path();
    // The first window of a session starts the system's desktop process, which inherits the
    // standard handles of the process that started it and outlives it. Started by a child, it
    // would hold that child's output pipe open, and the parent would wait for it to end; so
    // the parent has it started first.
    static const HWND desktop = GetDesktopWindow();
    (void)desktop;
    std::wstring command = quoted(exe);
    for (const std::string& a : args)
        command += L" " + quoted(std::wstring(a.begin(), a.end()));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        throw std::runtime_error("CreatePipe failed: " + std::to_string(GetLastError()));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (start_ns)
        *start_ns = monotonic_ns();
    const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &info);
    const DWORD error = GetLastError();
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(error));
    }
    CloseHandle(info.hThread);
    return {reinterpret_cast<std::intptr_t>(info.hProcess),
            reinterpret_cast<std::intptr_t>(read_end)};
}

ChildResult collect(const Spawned& s) {
    HANDLE process = reinterpret_cast<HANDLE>(s.process);
    HANDLE out = reinterpret_cast<HANDLE>(s.out);
    ChildResult r;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(out, buffer, sizeof buffer, &n, nullptr) && n > 0)
        r.output.append(buffer, n);
    CloseHandle(out);
    WaitForSingleObject(process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    r.ok = status == 0;
    char code[32];
    std::snprintf(code, sizeof code, status > 0xFFFF ? "exit code 0x%08lX" : "exit code %lu",
                  static_cast<unsigned long>(status));
    r.ending = code;
    read_answers(r);
    return r;
}

std::string barrier_name() {
    static int made = 0;
    return "orvanel-bench-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
}

// Filling the longest logs takes a minute or two.
constexpr DWORD meeting_deadline_ms = 20 * 60 * 1000;

// Each child counts itself in on a semaphore; the one that finds all the others in opens the
// gate for everyone. Nothing is timed while a child waits.
void meet(const std::string& name, int count) {
    const std::wstring wide(name.begin(), name.end());
    HANDLE arrived = CreateSemaphoreW(nullptr, 0, count, (wide + L"-arrived").c_str());
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, (wide + L"-gate").c_str());
    if (!arrived || !gate)
        throw std::runtime_error("the benchmark's barrier could not be made");
    LONG before = 0;
    if (ReleaseSemaphore(arrived, 1, &before) && before == count - 1)
        SetEvent(gate);
    // A child that died on the way never comes; the others end rather than wait for ever, and
    // the parent's table says which child ended how.
    if (WaitForSingleObject(gate, meeting_deadline_ms) != WAIT_OBJECT_0) {
        std::fprintf(stderr,
                     "benchmark child: the other %d children did not all come to the "
                     "meeting point within %lu minutes\n",
                     count - 1, meeting_deadline_ms / 60000);
        ExitProcess(4);
    }
    CloseHandle(gate);
    CloseHandle(arrived);
}

// The system removes the named objects with their last handle.
void end_barrier(const std::string&) {}

} // namespace bench
