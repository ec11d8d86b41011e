// The bridge's settings file that a person edits: the one in force when a variable names it,
// else the user's own, made the first time from the machine-wide file when there is one (so
// that making it changes nothing in force) or else from the sample.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace settings_file {

struct Places {
    std::optional<std::filesystem::path> named;  // what ORVANEL_BRIDGE_SETTINGS names
    std::optional<std::filesystem::path> user;   // %APPDATA%\Orvanel\bridge.toml
    std::optional<std::filesystem::path> system; // %PROGRAMDATA%\Orvanel\bridge.toml
    std::filesystem::path sample;                // the commented sample shipped with the bridge
};

struct Prepared {
    std::filesystem::path file; // the file to open, when fault is empty
    std::string made_from;      // the file it was made from just now, or empty
    std::string fault;          // one paragraph: what is wrong and what to do
};

// Never overwrites a file, never removes one.
Prepared prepare(const Places& places);

} // namespace settings_file
