// What the end-to-end tests' small Windows tools print: a text on standard output as UTF-8, byte
// for byte (CR LF stays CR LF, and nothing is added).
#pragma once

#include <windows.h>

#include <string>

namespace e2e_tools {

inline std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

// False where not all of it was written.
inline bool print_utf8(const std::wstring& text) {
    const std::string bytes = utf8(text);
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

} // namespace e2e_tools
