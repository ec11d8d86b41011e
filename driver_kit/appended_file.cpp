#include "driver_kit/appended_file.h"

#include "platform/system_error.h"

#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace driver_kit {

namespace {

constexpr const char* link_refused =
    "it is a symbolic link; name the file itself, in a folder of your own";

#ifdef _WIN32

// A link or junction is opened as itself, not followed, and then refused; so is anything that
// is not a file on a disk (a device such as NUL or COM1, a pipe).
HANDLE open_file(const std::string& path, std::string& why) {
    const std::wstring name = std::filesystem::path(std::u8string(path.begin(), path.end()));
    HANDLE h =
        CreateFileW(name.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder is refused as "access denied": say what is there instead.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        why = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                  ? "it is a folder"
                  : platform::error_text(error);
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK)
        why = "it is a device or a pipe, not a file";
    else if (!GetFileInformationByHandle(h, &info))
        why = platform::error_text(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        why = link_refused;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        why = "it is a folder";
    else
        return h;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
}

#else

const char* kind_of(mode_t mode) {
    if (S_ISLNK(mode))
        return link_refused;
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    return "it is not a regular file";
}

// Without waiting (a FIFO's open would wait for a reader) and without following a link at the
// last component; what was opened is then looked at through its descriptor.
int open_file(const std::string& path, std::string& why) {
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        // A FIFO without a reader, or a link, fails the open: say what is there instead.
        why = ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) ? kind_of(info.st_mode)
                                                                          : std::strerror(error);
        return -1;
    }
    if (::fstat(fd, &info) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = kind_of(info.st_mode);
    else
        return fd;
    ::close(fd);
    return -1;
}

#endif

} // namespace

std::FILE* open_appended(const std::string& path, std::string& why) {
#ifdef _WIN32
    HANDLE h = open_file(path, why);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(h);
        why = "it cannot be opened for writing";
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file)
        _close(fd);
#else
    const int fd = open_file(path, why);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "a");
    if (!file)
        ::close(fd);
#endif
    if (!file)
        why = "it cannot be opened for writing";
    return file;
}

} // namespace driver_kit
