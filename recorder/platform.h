// What the recorder needs of the operating system: where the real driver lies,
// loading that driver by its full path, the wall clock, and telling a person about a fault.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace recorder {

// Where the real driver is looked for when the settings name none, in order.
std::vector<std::filesystem::path> default_drivers();
// The folder of the user's that takes the recordings when the settings name no trace file.
std::filesystem::path recordings_folder();
// This library's own file, so that it never loads itself as the real driver.
std::filesystem::path own_file();

// The wall clock now, UTC: "2026-12-25T03:05:54.123Z"; and the local time as a file name's part,
// "2026-12-25-040554", which a person finds their session by.
std::string wall_clock_text();
std::string wall_clock_file_part();

// Tells the person who started the program, as every driver of ours does: stderr on Linux, a
// message box of its own on Windows.
void report_fault(const std::string& message);

// The real driver library, loaded by its full path alone.
class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Empty on success, else the loader's reason.
    std::string load(const std::filesystem::path& file);
    void* symbol(const char* name) const;

private:
    void* m_handle = nullptr;
};

} // namespace recorder
