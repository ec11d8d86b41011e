#include "driver_kit/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace driver_kit {

namespace {

const char* switch_value() {
    const char* value = std::getenv("ORVANEL_FAULTS");
    return value ? value : "";
}

#ifdef _WIN32
std::wstring wide(const std::string& text, UINT code_page) {
    const int n =
        MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            n);
    return out;
}
#endif

} // namespace

void report(const std::string& caption, const Report& report) {
    std::fprintf(stderr, "%s\n", report.line.c_str());
    std::fflush(stderr);
#ifdef _WIN32
    if (*switch_value())
        return;
    const UINT code_page = report.system_code_page ? CP_ACP : CP_UTF8;
    const std::string& text = report.box.empty() ? report.line : report.box;
    // Task-modal: the program's windows take no clicks while it shows, so no second driver call
    // starts under it.
    MessageBoxW(nullptr, wide(text, code_page).c_str(), wide(caption, CP_UTF8).c_str(),
                MB_OK | (report.error ? MB_ICONERROR : MB_ICONINFORMATION) | MB_TASKMODAL |
                    MB_SETFOREGROUND);
#else
    (void)caption;
#endif
}

bool faults_end_the_process() { return std::strcmp(switch_value(), "exit") == 0; }

} // namespace driver_kit
