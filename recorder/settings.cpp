#include "recorder/settings.h"

#include "driver_kit/settings_search.h"

#include <toml++/toml.h>

#include <cstdlib>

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

Settings read_settings() {
    constexpr const char* variable = "ORVANEL_RECORDER_SETTINGS";
    const driver_kit::SettingsSearch search = driver_kit::find_settings(variable, "recorder.toml");
    Settings settings;
    if (!search.tried.empty())
        settings.place = search.tried.front();
    if (!search.found) {
        // No file at all is no fault: every default holds. A file the variable names must be there.
        if (const char* named = std::getenv(variable); named && *named)
            throw SettingsError(search.fault);
        return settings;
    }
    const fs::path& file = *search.found;
    toml::table table;
    try {
        table = toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
        throw SettingsError(where(file, e.source()) + ": " + std::string(e.description()));
    }
    settings.source = file;
    settings.place = file;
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

} // namespace recorder
