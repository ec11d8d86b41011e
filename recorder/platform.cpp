// The operating system's part of the recorder: the only file with platform branches.
#include "recorder/platform.h"

#include "driver_kit/frame.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace recorder {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &text)))
        folder = text;
    CoTaskMemFree(text);
    return folder;
}

std::string last_error_text() {
    DWORD code = GetLastError();
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = n ? std::string(text, n) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}
#else
fs::path variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? fs::path(value) : fs::path();
}

// The user's folder of that kind: the XDG variable, else its default below the home folder.
fs::path xdg_folder(const char* name, const char* below_home) {
    fs::path folder = variable(name);
    if (folder.is_absolute())
        return folder;
    fs::path home = variable("HOME");
    return home.empty() ? fs::path() : home / below_home;
}
#endif

std::tm clock_now(bool local, int& milliseconds) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm parts{};
#ifdef _WIN32
    local ? localtime_s(&parts, &seconds) : gmtime_s(&parts, &seconds);
#else
    local ? localtime_r(&seconds, &parts) : gmtime_r(&seconds, &parts);
#endif
    return parts;
}

} // namespace

#ifdef _WIN32
// The system folder's driver: SysWOW64 for a 32-bit process on a 64-bit system.
std::vector<fs::path> default_drivers() {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    return {fs::path(folder) / "Gpib-32.dll"};
}

fs::path recordings_folder() {
    fs::path documents = known_folder(FOLDERID_Documents);
    return documents.empty() ? fs::path() : documents / "Orvanel" / "Recordings";
}

fs::path own_file() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&own_file), &self))
        return {};
    std::wstring name(32768, L'\0');
    DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
    name.resize(n);
    return name;
}

Library::~Library() {
    if (m_handle)
        FreeLibrary(static_cast<HMODULE>(m_handle));
}

std::string Library::load(const fs::path& file) {
    // A full path only: by name the loader would hand back the recorder itself.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return last_error_text();
    m_handle = module;
    return {};
}

void* Library::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}
#else
// Where a board's driver package installs its library: built from source, or the
// distribution's multiarch folder.
std::vector<fs::path> default_drivers() {
    std::vector<fs::path> files = {"/usr/local/lib/libgpib.so.0"};
#ifdef ORVANEL_MULTIARCH
    files.push_back(fs::path("/usr/lib") / ORVANEL_MULTIARCH / "libgpib.so.0");
#endif
    files.push_back("/usr/lib/libgpib.so.0");
    return files;
}

fs::path recordings_folder() {
    fs::path data = xdg_folder("XDG_DATA_HOME", ".local/share");
    return data.empty() ? fs::path() : data / "orvanel" / "recordings";
}

fs::path own_file() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&own_file), &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

Library::~Library() {
    if (m_handle)
        dlclose(m_handle);
}

std::string Library::load(const fs::path& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return reason ? reason : "unknown reason";
    }
    m_handle = handle;
    return {};
}

void* Library::symbol(const char* name) const { return dlsym(m_handle, name); }
#endif

void report_fault(const std::string& message) {
    // The tests' way: the message on stderr, where no one would be there to close a box.
    if (const char* quiet = std::getenv("ORVANEL_RECORDER_FAULTS_TO_STDERR"); quiet && *quiet) {
        std::fprintf(stderr, "Orvanel recorder: %s\n", message.c_str());
        return;
    }
    driver_kit::Frame::show_fault("Orvanel recorder", message);
}

std::string wall_clock_text() {
    int ms = 0;
    std::tm t = clock_now(false, ms);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    return text;
}

std::string wall_clock_file_part() {
    int ms = 0;
    std::tm t = clock_now(true, ms);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

} // namespace recorder
