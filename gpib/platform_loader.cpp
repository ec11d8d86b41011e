// The operating system's part of loading the driver: the only file with platform branches.
#include "driver.h"
#include "gpib.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace gpib {

namespace {

// What failed, then what a person can do about it.
std::string missing_library(const std::string& library, const std::string& reason) {
    return "The GPIB driver library \"" + library + "\" could not be loaded: " + reason + ". " +
           missing_driver_remedy();
}

std::string missing_function(const std::string& library, const char* name,
                             const std::string& reason) {
    return "The GPIB driver library \"" + library + "\" has no function \"" + name +
           "\": " + reason;
}

#ifdef _WIN32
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

// A path as the system takes it: it reads the path up to its first NUL, so the rest is left out.
std::wstring wide_path(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    return wide;
}
#endif

} // namespace

#ifdef _WIN32
const char* default_library_name() { return "Gpib-32.dll"; }
const char* missing_driver_remedy() {
    return "Install the driver of your GPIB board. Through a LAN gateway or a USB adapter, start "
           "\"Orvanel (LAN or USB Adapter)\" in the Start menu, after its Settings entry. To try "
           "the program without a bus, start the simulated copy, \"Orvanel (Simulated "
           "Analyzer)\" in the Start menu or \"Simulated Analyzer\\Orvanel.exe\".";
}
bool registration_is_optional() { return false; }

void Driver::load() {
    if (m_handle)
        return;
    // Only the program's own folder and the system folders: never the current directory.
    HMODULE module =
        LoadLibraryExW(wide_path(m_library).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module)
        throw DriverUnavailable(missing_library(m_library, last_error_text()));
    m_handle = module;
}

void* Driver::find(const char* name, bool required) {
    load();
    FARPROC f = GetProcAddress(static_cast<HMODULE>(m_handle), name);
    if (!f && required)
        throw DriverUnavailable(missing_function(m_library, name, last_error_text()));
    return reinterpret_cast<void*>(f);
}

void Driver::unload() {
    if (m_handle)
        FreeLibrary(static_cast<HMODULE>(m_handle));
    m_handle = nullptr;
    m_ibdev = m_ibwrt = m_ibrd = m_ibonl = m_register = m_unregister = nullptr;
}
#else
const char* default_library_name() { return "libgpib.so.0"; }
const char* missing_driver_remedy() {
    return "Install the driver of your GPIB board (the linux-gpib user library and its "
           "configuration). Through a LAN gateway or a USB adapter: orvanel-bridge. To try the "
           "program without a bus: orvanel-simulated.";
}
bool registration_is_optional() { return true; }

void Driver::load() {
    if (m_handle)
        return;
    // By name through the system loader, so LD_LIBRARY_PATH chooses the driver.
    void* handle = dlopen(m_library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        throw DriverUnavailable(missing_library(m_library, reason ? reason : "unknown reason"));
    }
    m_handle = handle;
}

void* Driver::find(const char* name, bool required) {
    load();
    dlerror();
    void* f = dlsym(m_handle, name);
    if (!f && required) {
        const char* reason = dlerror();
        throw DriverUnavailable(
            missing_function(m_library, name, reason ? reason : "symbol not found"));
    }
    return f;
}

void Driver::unload() {
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_ibdev = m_ibwrt = m_ibrd = m_ibonl = m_register = m_unregister = nullptr;
}
#endif

register_fn Driver::register_globals() {
    if (!m_register)
        m_register = find("RegisterGpibGlobalsForThread", !registration_is_optional());
    return reinterpret_cast<register_fn>(m_register);
}

} // namespace gpib
