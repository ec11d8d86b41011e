// Writes what a shown message box says to standard output as UTF-8, its line breaks kept: the
// texts of the static controls of every visible message box (a dialog with an owner) whose
// caption begins with the argument. The end-to-end tests read with it which reason a box gives,
// where the exit status alone cannot tell. Exit status 1 while no such box shows, so a caller
// can poll.
#include "utf8_output.h"
#include "window_text.h"

#include <windows.h>

#include <string>

namespace {

using e2e_tools::text_of;

struct Search {
    std::wstring caption;
    std::wstring said;
};

std::wstring class_of(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

BOOL CALLBACK each_control(HWND control, LPARAM search) {
    auto* s = reinterpret_cast<Search*>(search);
    if (_wcsicmp(class_of(control).c_str(), L"Static") == 0) {
        const std::wstring text = text_of(control);
        if (!text.empty())
            s->said += text + L"\r\n";
    }
    return TRUE;
}

BOOL CALLBACK each_window(HWND window, LPARAM search) {
    auto* s = reinterpret_cast<Search*>(search);
    if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) && class_of(window) == L"#32770" &&
        text_of(window).rfind(s->caption, 0) == 0)
        EnumChildWindows(window, each_control, search);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    Search search{argv[1], {}};
    EnumWindows(each_window, reinterpret_cast<LPARAM>(&search));
    if (search.said.empty())
        return 1;
    return e2e_tools::print_utf8(search.said) ? 0 : 2;
}
