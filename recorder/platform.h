// What the recorder needs of the operating system: where the real driver lies, a file's identity,
// the recording's file made new, the wall clock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace recorder {

// Where the real driver is looked for when the settings name none, in order.
std::vector<std::filesystem::path> default_drivers();
// This library's own file, so that it never loads itself as the real driver.
std::filesystem::path own_file();
// The bridge's driver where this installation holds one, for a person who has no board; else
// empty.
std::filesystem::path bridge_driver();

// The wall clock now, UTC: "2026-12-25T03:05:54.123Z"; and the local time as a file name's part,
// "2026-12-25-040554", which a person finds their session by.
std::string wall_clock_text();
std::string wall_clock_file_part();

// What makes a file the same file whatever name or link reaches it: the device and the inode on
// Linux, the volume's serial number and the file's index on Windows.
struct FileIdentity {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    bool operator==(const FileIdentity&) const = default;
};
// None where no file is there (a dangling link included) or it cannot be looked at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& file);

// A file this process created itself, new: never one that was there before, nor through a link.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    enum class Outcome { created, taken, failed };
    // `taken`: something of that name is there already (a file, a folder, a link, even one that
    // leads nowhere), and it is left as it is. `failed`: `reason` says why.
    Outcome create(const std::filesystem::path& file, std::string& reason);
    bool is_open() const;
    // Empty when every byte went to the file, else why not.
    std::string write(const std::string& bytes);

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace recorder
