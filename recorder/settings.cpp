#include "recorder/settings.h"

#include <toml++/toml.h>

#include <system_error>

namespace recorder {

namespace {

namespace fs = std::filesystem;

std::string where(const fs::path& file, const toml::source_region& region) {
    return file.string() + ":" + std::to_string(region.begin.line);
}

// A path from the file: a TOML string, and a full one, since a name alone would be found
// wherever the loader or the working folder happens to point.
fs::path full_path(const fs::path& file, const std::string& key, const toml::node& value) {
    const auto* text = value.as_string();
    if (!text)
        throw SettingsError(where(file, value.source()) + ": '" + key + "' must be a string");
    const std::string& utf8 = text->get();
    fs::path path(std::u8string(utf8.begin(), utf8.end()));
    if (!path.is_absolute())
        throw SettingsError(where(file, value.source()) + ": '" + key +
                            "' must be a full path, not \"" + utf8 + "\"");
    return path;
}

} // namespace

Settings read_settings(const fs::path& named, const std::vector<fs::path>& usual) {
    std::vector<fs::path> files = usual;
    if (!named.empty())
        files = {named};
    Settings settings;
    for (const fs::path& file : files) {
        std::error_code error;
        // The usual files only where a person put one; the named one is read or reported.
        if (named.empty() && !fs::exists(file, error))
            continue;
        toml::table table;
        try {
            table = toml::parse_file(file.string());
        } catch (const toml::parse_error& e) {
            throw SettingsError(where(file, e.source()) + ": " + std::string(e.description()));
        }
        settings.source = file;
        for (const auto& [key, value] : table) {
            const std::string name(key.str());
            if (name == "driver")
                settings.driver = full_path(file, name, value);
            else if (name == "trace")
                settings.trace = full_path(file, name, value);
            else
                throw SettingsError(where(file, key.source()) + ": unknown key '" + name + "'");
        }
        return settings;
    }
    return settings;
}

} // namespace recorder
