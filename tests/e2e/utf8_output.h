// What the end-to-end tests' small Windows tools print: a text on standard output as UTF-8, byte
// for byte (CR LF stays CR LF, and nothing is added).
#pragma once

#include "platform/wide_text.h"

#include <windows.h>

#include <string>

namespace e2e_tools {

// False where not all of it was written.
inline bool print_utf8(const std::wstring& text) {
    const std::string bytes = platform::narrow(text);
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

} // namespace e2e_tools
