// The bridge's settings, checked before the program starts: nothing printed and status 0 when
// the bridge finds a settings file it can use with a board 0 in it; otherwise one paragraph on
// what is wrong and what to do, and status 1. The Linux launcher runs it and shows the text
// where nobody reads the error output. It never connects to anything.
#include "bridge/backend.h"
#include "bridge/settings.h"

#include "driver_kit/settings_search.h"

#include <cstdio>
#include <string>

namespace {

int tell(const std::string& what) {
    std::printf("%s\nThen run orvanel-bridge-check, which tries the connection and names what "
                "fails.\n",
                what.c_str());
    return 1;
}

} // namespace

int main() {
    const driver_kit::SettingsSearch search =
        driver_kit::find_settings(bridge::settings_variable, bridge::settings_name);
    if (!search.found)
        return tell(search.fault + ". The sample is " ORVANEL_BRIDGE_SAMPLE
                                   "; set its resource line to the form that fits your bench.");
    try {
        const bridge::Settings settings = bridge::load_settings(*search.found);
        if (!settings.boards.count(0))
            return tell(driver_kit::display(*search.found) +
                        " has no [board.0], and Orvanel uses board 0: add a [board.0] table with "
                        "the resource of the analyzer's connection.");
    } catch (const bridge::SettingsError& e) {
        return tell(std::string(e.what()) + ".");
    }
    return 0;
}
