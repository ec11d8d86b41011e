// The Windows side.
#include "platform/library.h"
#include "platform/system_error.h"
#include "platform/wide_text.h"

#include <windows.h>

#include <climits>

namespace platform {

namespace {

std::wstring to_wide(UINT code_page, std::string_view text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(code_page, 0, text.data(), size, out.data(), n);
    return out;
}

} // namespace

std::wstring widen(std::string_view utf8) { return to_wide(CP_UTF8, utf8); }

std::wstring widen_ansi(std::string_view text) { return to_wide(CP_ACP, text); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return widen(utf8); }

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

// The wide form: the ANSI one would hand a localized text over in the ANSI code page, which
// every message of ours then shows as UTF-8.
std::string error_text(ErrorCode code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n && text ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    return words.empty() ? "error " + std::to_string(code) : narrow(words);
}

std::string last_error_text() { return error_text(GetLastError()); }

std::string Library::load(const std::filesystem::path& file, Search search) {
    unload();
    const DWORD flags = search == Search::by_name ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                                                  : LOAD_WITH_ALTERED_SEARCH_PATH;
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, flags);
    if (!module)
        return last_error_text();
    m_handle = module;
    return {};
}

void* Library::symbol(const char* name, std::string& reason) const {
    FARPROC f = m_handle ? GetProcAddress(static_cast<HMODULE>(m_handle), name) : nullptr;
    if (!f)
        reason = m_handle ? last_error_text() : "the library is not loaded";
    return reinterpret_cast<void*>(f);
}

void Library::unload() {
    if (m_handle)
        FreeLibrary(static_cast<HMODULE>(m_handle));
    m_handle = nullptr;
}

std::string load_system_library(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) ? std::string()
                                                                       : last_error_text();
}

} // namespace platform
