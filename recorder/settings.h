// The recorder's settings: which real driver it passes the calls to and where the trace goes.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace recorder {

struct Settings {
    std::filesystem::path driver; // empty: the platform's usual places
    std::filesystem::path trace;  // empty: a new file in the user's recordings folder
    std::filesystem::path source; // the file these came from; empty when none was found
};

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The named file, which must be there, else the first of the usual files that exists; none at
// all gives every default. A file that cannot be read, an unknown key, a value of the wrong type
// or a path that is not a full one throws, with the file, the line and the key in the message.
Settings read_settings(const std::filesystem::path& named,
                       const std::vector<std::filesystem::path>& usual);

} // namespace recorder
