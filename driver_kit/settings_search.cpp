#include "driver_kit/settings_search.h"

#include <cstdlib>
#include <system_error>

namespace driver_kit {

namespace fs = std::filesystem;

namespace {

// An environment variable as a path, or nothing when unset or empty.
std::optional<fs::path> environment_path(const char* variable) {
#ifdef _WIN32
    const std::wstring name(variable, variable + std::char_traits<char>::length(variable));
    const wchar_t* value = _wgetenv(name.c_str());
#else
    const char* value = std::getenv(variable);
#endif
    if (!value || !*value)
        return std::nullopt;
    return fs::path(value);
}

} // namespace

SettingsPlaces settings_places(const char* name) {
    SettingsPlaces out;
#ifdef _WIN32
    if (auto folder = environment_path("APPDATA"))
        out.user = *folder / "Orvanel" / name;
    if (auto folder = environment_path("PROGRAMDATA"))
        out.system = *folder / "Orvanel" / name;
#else
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (auto folder = environment_path("XDG_CONFIG_HOME"); folder && folder->is_absolute())
        out.user = *folder / "orvanel" / name;
    else if (auto home = environment_path("HOME"))
        out.user = *home / ".config" / "orvanel" / name;
    out.system = fs::path("/etc/orvanel") / name;
#endif
    return out;
}

namespace {

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

std::string display(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

SettingsSearch find_settings(const char* variable, const char* name) {
    SettingsSearch search;
    if (auto named = environment_path(variable)) {
        search.tried.push_back(*named);
        if (is_file(*named))
            search.found = *named;
        else
            search.fault = std::string(variable) + " names " + display(*named) +
                           ", which is not a file; name an existing settings file or unset it";
        return search;
    }
    const SettingsPlaces places = settings_places(name);
    for (const auto& place : {places.user, places.system}) {
        if (!place)
            continue;
        search.tried.push_back(*place);
        if (is_file(*place)) {
            search.found = *place;
            return search;
        }
    }
    std::string list;
    for (const fs::path& place : search.tried)
        list += (list.empty() ? "" : ", ") + display(place);
    search.fault = std::string("no settings file: looked for ") + list + " and found none; " +
                   "copy the sample " + name + " to the first of these, or name one in " + variable;
    return search;
}

} // namespace driver_kit
