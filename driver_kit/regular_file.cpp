#include "driver_kit/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace driver_kit {

namespace {

namespace fs = std::filesystem;

// What a file is when it is not a regular one, for the message.
const char* kind_of(const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    if (S_ISCHR(info.st_mode))
        return "a device, not a regular file";
#ifdef S_ISFIFO
    if (S_ISFIFO(info.st_mode))
        return "a FIFO, not a regular file";
#endif
    return "not a regular file";
}

} // namespace

RegularFile::~RegularFile() {
    if (m_fd >= 0)
        close(m_fd);
}

std::string RegularFile::open(const fs::path& file) {
#ifdef _WIN32
    // A folder does not open as a file here: say what it is, not that access is denied.
    std::error_code error;
    if (fs::is_directory(file, error))
        return std::strerror(EISDIR);
    m_fd = _wopen(file.c_str(), _O_RDONLY | _O_BINARY);
#else
    m_fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (m_fd < 0)
        return std::strerror(errno);
    struct stat info {};
    if (fstat(m_fd, &info) != 0)
        return std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return kind_of(info);
    m_size = static_cast<long long>(info.st_size);
    return {};
}

long RegularFile::read(char* into, std::size_t capacity, std::string& reason) {
#ifdef _WIN32
    const auto n = ::_read(m_fd, into, static_cast<unsigned>(capacity));
#else
    const auto n = ::read(m_fd, into, capacity);
#endif
    if (n < 0)
        reason = std::strerror(errno);
    return static_cast<long>(n);
}

} // namespace driver_kit
