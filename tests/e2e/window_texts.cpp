// Prints the texts of a top-level window and of every visible control in it, one a line (line
// breaks inside a text as spaces), as UTF-8: what a person reads on the window. The installer
// test reads the setup program's pages with it. Status 1 when no visible window has the title.
//
// usage: window_texts.exe TITLE
#include <windows.h>

#include <string>

namespace {

void print_line(std::wstring text) {
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    text += L"\n";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
              &written, nullptr);
}

// The text a control shows, asked across processes as the system passes WM_GETTEXT on.
std::wstring text_of(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(got));
    return text;
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
    if (IsWindowVisible(control)) {
        const std::wstring text = text_of(control);
        if (!text.empty())
            print_line(text);
    }
    return TRUE;
}

struct Search {
    const wchar_t* title;
    int found = 0;
};

// Every visible top-level window of the title, blanks after it aside (a setup program's page
// may add one): a program may keep hidden windows of the same title.
BOOL CALLBACK print_window(HWND window, LPARAM search_address) {
    auto& search = *reinterpret_cast<Search*>(search_address);
    std::wstring title = text_of(window);
    title.erase(title.find_last_not_of(L' ') + 1);
    if (IsWindowVisible(window) && title == search.title) {
        ++search.found;
        print_line(search.title);
        EnumChildWindows(window, print_control, 0);
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    Search search{argv[1]};
    EnumWindows(print_window, reinterpret_cast<LPARAM>(&search));
    return search.found ? 0 : 1;
}
