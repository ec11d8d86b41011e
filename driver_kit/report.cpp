#include "driver_kit/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include "platform/wide_text.h"

#include <windows.h>
#endif

namespace driver_kit {

namespace {

const char* switch_value() {
    const char* value = std::getenv("ORVANEL_FAULTS");
    return value ? value : "";
}

} // namespace

void report(const std::string& caption, const Report& report) {
    std::fprintf(stderr, "%s\n", report.line.c_str());
    std::fflush(stderr);
#ifdef _WIN32
    if (*switch_value())
        return;
    const std::string& text = report.box.empty() ? report.line : report.box;
    // Task-modal: the program's windows take no clicks while it shows, so no second driver call
    // starts under it.
    MessageBoxW(
        nullptr,
        (report.system_code_page ? platform::widen_ansi(text) : platform::widen(text)).c_str(),
        platform::widen(caption).c_str(),
        MB_OK | (report.error ? MB_ICONERROR : MB_ICONINFORMATION) | MB_TASKMODAL |
            MB_SETFOREGROUND);
#else
    (void)caption;
#endif
}

bool faults_end_the_process() { return std::strcmp(switch_value(), "exit") == 0; }

} // namespace driver_kit
