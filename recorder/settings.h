// The recorder's settings: which real driver it passes the calls to and where the trace goes.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace recorder {

struct Settings {
    std::filesystem::path driver; // empty: the platform's usual places
    std::filesystem::path trace;  // empty: a new file in the user's recordings folder
    std::filesystem::path source; // the file these came from; empty when none was found
    // The file in force, else the user's own, where a new one would be read: for messages.
    std::filesystem::path place;
};

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file ORVANEL_RECORDER_SETTINGS names, which must be there, else the first of the user's and
// the machine's settings files that exists, as every driver of ours looks; none at all gives every
// default. A file that cannot be read, an unknown key, a value of the wrong type or a path that is
// not a full one throws, with the file, the line and the key in the message.
Settings read_settings();

} // namespace recorder
