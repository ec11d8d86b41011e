// Prints a program file's version record as Windows' Properties dialog reads it: the numeric file
// and product versions, then the product name, product version, file version and internal name
// of its first string table, one a line, as UTF-8. The installer test checks the setup program
// and the programs it installs with it.
#include "utf8_output.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string four_numbers(DWORD high, DWORD low) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
                  unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
    return text;
}

// The value of string `name` in the record's first language, or "" without one.
std::string string_value(const std::vector<char>& record, const wchar_t* name) {
    struct Translation {
        WORD language, code_page;
    }* translations = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &size) ||
        size < sizeof(Translation))
        return "";
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
             translations->code_page, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(record.data(), path, reinterpret_cast<void**>(&value), &size) || !value)
        return "";
    return platform::narrow(value);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 1;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0)
        return 2;
    std::vector<char> record(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (!GetFileVersionInfoW(argv[1], 0, size, record.data()) ||
        !VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) ||
        fixed_size < sizeof(VS_FIXEDFILEINFO))
        return 2;
    std::printf("%s\n%s\n", four_numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                four_numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
    for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion", L"InternalName"})
        std::printf("%s\n", string_value(record, name).c_str());
    return 0;
}
