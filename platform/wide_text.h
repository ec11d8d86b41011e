// Text between the UTF-8 that our strings hold and the UTF-16 that Windows' own functions take.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// A file's name given in UTF-8 as the system takes it: the bytes as they are on Linux, widened
// on Windows. Unlike std::filesystem's own conversion it never throws.
std::filesystem::path path_from_utf8(std::string_view utf8);

#ifdef _WIN32

// Every character kept, a NUL too; a byte that is not UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// The same from the ANSI code page, in which getenv() and the C library's messages come.
std::wstring widen_ansi(std::string_view text);
// UTF-16 as UTF-8, every character kept, a NUL too.
std::string narrow(std::wstring_view text);
#endif

} // namespace platform
