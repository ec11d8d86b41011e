#include "bridge/check_settings.h"

#include "bridge/backend.h"
#include "bridge/settings.h"

#include "driver_kit/settings_search.h"

#include <cstdio>
#include <string>

namespace bridge {

namespace {

#ifdef _WIN32
constexpr const char* sample = "bridge.toml.sample beside orvanel-bridge-check.exe";
#else
constexpr const char* sample = ORVANEL_BRIDGE_SAMPLE;
#endif

// The launcher shows this where nobody reads the error output.
int tell(const std::string& what) {
    std::printf("%s\nThen run orvanel-bridge-check, which tries the connection and names what "
                "fails.\n",
                what.c_str());
    return 1;
}

} // namespace

int check_settings_only() {
    const driver_kit::SettingsSearch search =
        driver_kit::find_settings(settings_variable, settings_name);
    if (!search.found)
        return tell(search.fault + ". The sample is " + sample +
                    "; set its resource line to the form that fits your bench.");
    try {
        const Settings settings = load_settings(*search.found);
        if (!settings.boards.count(0))
            return tell(driver_kit::display(*search.found) +
                        " has no [board.0], and Orvanel uses board 0: add a [board.0] table with "
                        "the resource of the analyzer's connection.");
    } catch (const SettingsError& e) {
        return tell(std::string(e.what()) + ".");
    }
    return 0;
}

} // namespace bridge
