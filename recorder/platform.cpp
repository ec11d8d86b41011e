// The operating system's part of the recorder, for Linux and for Windows side by side.
#include "recorder/platform.h"

#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace recorder {

namespace {

namespace fs = std::filesystem;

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

// The installation's folders side by side: "Recording the Bus" and "LAN or USB Adapter".
fs::path bridge_driver() {
    const fs::path bridge =
        own_file().parent_path().parent_path() / L"LAN or USB Adapter" / L"Gpib-32.dll";
    std::error_code error;
    return fs::is_regular_file(bridge, error) ? bridge : fs::path();
}

std::optional<FileIdentity> file_identity(const fs::path& file) {
    // No access asked: only the file's information, also of a driver that is loaded.
    HANDLE handle =
        CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    // Some network file systems give no index at all: then nothing is known of the file.
    if (!known || (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                            info.nFileIndexLow};
}

NewFile::~NewFile() {
    if (m_handle)
        CloseHandle(m_handle);
}

NewFile::Outcome NewFile::create(const fs::path& file, std::string& reason) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A folder of that name is refused as "access denied": taken all the same.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
            GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
            return Outcome::taken;
        reason = platform::error_text(code);
        return Outcome::failed;
    }
    m_handle = handle;
    return Outcome::created;
}

bool NewFile::is_open() const { return m_handle != nullptr; }

std::string NewFile::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(m_handle, bytes.data() + done, chunk, &written, nullptr))
            return platform::last_error_text();
        if (written == 0)
            return "nothing more could be written";
        done += written;
    }
    return {};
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

fs::path own_file() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&own_file), &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

fs::path bridge_driver() {
#ifdef ORVANEL_BRIDGE_DRIVER
    const fs::path bridge = ORVANEL_BRIDGE_DRIVER;
    std::error_code error;
    if (fs::is_regular_file(bridge, error))
        return bridge;
#endif
    return {};
}

std::optional<FileIdentity> file_identity(const fs::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(info.st_dev),
                        static_cast<unsigned long long>(info.st_ino)};
}

NewFile::~NewFile() {
    if (m_fd >= 0)
        close(m_fd);
}

NewFile::Outcome NewFile::create(const fs::path& file, std::string& reason) {
    // O_EXCL: never an existing file, nor one a link leads to.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return Outcome::taken;
        reason = platform::last_error_text();
        return Outcome::failed;
    }
    m_fd = fd;
    return Outcome::created;
}

bool NewFile::is_open() const { return m_fd >= 0; }

std::string NewFile::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return platform::last_error_text();
        if (n == 0)
            return "nothing more could be written";
        done += static_cast<std::size_t>(n);
    }
    return {};
}
#endif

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
