// A file a driver of ours reads (its settings, a scenario, a recording): only a regular file,
// opened without waiting (a FIFO would hold the open until a writer came); it is looked at
// through its descriptor, so what is read is what was looked at.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace driver_kit {

class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Empty on success, else why the file cannot be read ("a FIFO, not a regular file").
    std::string open(const std::filesystem::path& file);
    // Its size when it was opened.
    long long size() const { return m_size; }
    // Up to `capacity` bytes into `into`: how many, 0 at the end; -1 on a failure, with why in
    // `reason`.
    long read(char* into, std::size_t capacity, std::string& reason);

private:
    int m_fd = -1;
    long long m_size = 0;
};

} // namespace driver_kit
