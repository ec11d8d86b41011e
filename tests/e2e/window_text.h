// The text a window shows, asked of it as another process: the end-to-end tests' tools read
// message boxes and the setup program's pages with it.
#pragma once

#include <windows.h>

#include <string>

namespace e2e_tools {

// Sent, not read from the window's own record: another process's controls answer it.
inline std::wstring text_of(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 5000, &copied))
        return {};
    text.resize(copied);
    return text;
}

} // namespace e2e_tools
