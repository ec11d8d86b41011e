// Where a driver of ours finds its settings file: the file an environment variable names, else
// the user's settings folder, else the system-wide one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace driver_kit {

struct SettingsSearch {
    std::optional<std::filesystem::path> found; // the file in force
    std::vector<std::filesystem::path> tried;   // every place looked at, in order
    std::string fault;                          // why none is in force, when none is
};

// Linux: $VARIABLE, then $XDG_CONFIG_HOME/orvanel/NAME (or ~/.config/orvanel/NAME), then
// /etc/orvanel/NAME. Windows: %VARIABLE%, then %APPDATA%\Orvanel\NAME, then
// %PROGRAMDATA%\Orvanel\NAME. A variable that names a missing file is a fault of its own: the
// person meant that file.
SettingsSearch find_settings(const char* variable, const char* name);

// The two places searched when no variable names a file: the user's own file (none where the
// user's folder is unknown), then every user's.
struct SettingsPlaces {
    std::optional<std::filesystem::path> user;
    std::optional<std::filesystem::path> system;
};
SettingsPlaces settings_places(const char* name);

// A path as UTF-8, for messages.
std::string display(const std::filesystem::path& path);

} // namespace driver_kit
