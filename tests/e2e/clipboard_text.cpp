// Writes the clipboard's Unicode text to standard output as UTF-8, byte for byte: CR LF stays
// CR LF. The end-to-end test reads the log's copy with it, since wine hands the text to the X
// selection with LF alone. Exit status 1 while the clipboard holds no text or another program
// has it open, so a caller can poll. With the argument "--empty" it empties the clipboard, so
// that a text copied before cannot pass for the next copy.
#include "utf8_output.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr))
        return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // The text ends at its NUL, and never beyond the memory that holds it.
            size_t most = GlobalSize(data) / sizeof(wchar_t);
            size_t length = 0;
            while (length < most && chars[length] != L'\0')
                ++length;
            text.assign(chars, length);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

bool empty_clipboard() {
    if (!OpenClipboard(nullptr))
        return false;
    bool emptied = EmptyClipboard();
    CloseClipboard();
    return emptied;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--empty") == 0)
        return empty_clipboard() ? 0 : 1;
    std::wstring text = clipboard_text();
    if (text.empty())
        return 1;
    return e2e_tools::print_utf8(text) ? 0 : 2;
}
