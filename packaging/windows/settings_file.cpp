#include "settings_file.h"

#include "driver_kit/settings_search.h"

#include <system_error>

namespace settings_file {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) { return driver_kit::display(path); }

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

Prepared prepare(const Places& places) {
    Prepared out;
    if (places.named) {
        if (is_file(*places.named))
            out.file = *places.named;
        else
            out.fault = "ORVANEL_BRIDGE_SETTINGS names " + shown(*places.named) +
                        ", which is not a file: name an existing settings file, or remove the "
                        "variable to use your own settings file.";
        return out;
    }
    if (!places.user) {
        out.fault = "APPDATA is not set, so there is no user's settings folder: log in as a user "
                    "with a profile, or name a settings file in ORVANEL_BRIDGE_SETTINGS.";
        return out;
    }
    const fs::path& user = *places.user;
    out.file = user;
    std::error_code error;
    if (fs::exists(user, error)) {
        if (!is_file(user))
            out.fault = shown(user) + " is not a file: move it away, then try again.";
        return out;
    }
    const fs::path source =
        places.system && is_file(*places.system) ? *places.system : places.sample;
    if (!is_file(source)) {
        out.fault = "The sample settings " + shown(source) +
                    " are missing: install Orvanel's LAN or USB adapter component again.";
        return out;
    }
    fs::create_directories(user.parent_path(), error);
    if (!error)
        fs::copy_file(source, user, fs::copy_options::none, error);
    if (error) {
        out.fault = shown(user) + " could not be made from " + shown(source) + ": " +
                    error.message() + ". Check that you may write to " + shown(user.parent_path()) +
                    ".";
        return out;
    }
    out.made_from = shown(source);
    return out;
}

} // namespace settings_file
