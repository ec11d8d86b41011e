// Prints the texts of a top-level window and of every visible control in it, one a line (line
// breaks inside a text as spaces), as UTF-8: what a person reads on the window. The installer
// test reads the setup program's pages with it. Status 1 when no visible window has the title.
//
// usage: window_texts.exe TITLE
#include "utf8_output.h"
#include "window_text.h"

#include <windows.h>

#include <string>

namespace {

using e2e_tools::text_of;

struct Search {
    const wchar_t* title;
    std::wstring said;
};

void add_line(Search& search, std::wstring text) {
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    search.said += text + L"\n";
}

BOOL CALLBACK add_control(HWND control, LPARAM search) {
    if (IsWindowVisible(control)) {
        const std::wstring text = text_of(control);
        if (!text.empty())
            add_line(*reinterpret_cast<Search*>(search), text);
    }
    return TRUE;
}

// Every visible top-level window of the title, blanks after it aside (a setup program's page
// may add one): a program may keep hidden windows of the same title.
BOOL CALLBACK add_window(HWND window, LPARAM search_address) {
    auto& search = *reinterpret_cast<Search*>(search_address);
    std::wstring title = text_of(window);
    title.erase(title.find_last_not_of(L' ') + 1);
    if (IsWindowVisible(window) && title == search.title) {
        add_line(search, title);
        EnumChildWindows(window, add_control, search_address);
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    Search search{argv[1], {}};
    EnumWindows(add_window, reinterpret_cast<LPARAM>(&search));
    if (search.said.empty())
        return 1;
    return e2e_tools::print_utf8(search.said) ? 0 : 2;
}
