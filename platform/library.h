// A library loaded while the program runs: a driver, or a library of the system's own.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Loaded by load(), unloaded with the object or by unload().
class Library {
public:
    // Where the file is looked for.
    enum class Search {
        // As the system looks for a library by its name: on Linux the loader's search path, so
        // that LD_LIBRARY_PATH chooses; on Windows the program's own folder and the system
        // folders, never the current directory.
        by_name,
        // That file alone, named by its full path; on Windows the libraries it needs are looked
        // for in its folder first.
        full_path,
    };

    Library() = default;
    ~Library() { unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Empty when it is loaded, else the loader's reason. What was loaded before is unloaded.
    std::string load(const std::filesystem::path& file, Search search);
    // The function of that name, or null, with the loader's reason in `reason`.
    void* symbol(const char* name, std::string& reason) const;
    void* symbol(const char* name) const {
        std::string reason;
        return symbol(name, reason);
    }
    bool loaded() const { return m_handle != nullptr; }
    void unload();

private:
    void* m_handle = nullptr;
};

#ifdef _WIN32
// A library of the system's own, from the system folder alone (never the program's folder nor
// the current directory, where another file of that name may stand), kept loaded for the rest of
// the run: a window class that it registers lives as long. Empty on success, else the loader's
// reason.
std::string load_system_library(const wchar_t* name);
#endif

} // namespace platform
