// The recorder between the program and the stand-in, for the benchmarks of both front-ends.
#pragma once

#include "tests/support/sim_bus.h"

#include <cstdio>
#include <string>

namespace bench {

// The recorder in the build tree, named as the platform's driver.
inline std::string recorder_library() {
    return testing_support::in_build_dir("recorder/" + testing_support::stand_in_name());
}

// Points the recorder at the stand-in, by its full path, and at a recording in the bus's folder,
// every call recorded as in a user's recording; a fault is said on stderr, never in a message
// box that nobody closes. False where the settings cannot be written.
inline bool record_through(const testing_support::SimBus& bus) {
    const std::string stand_in = testing_support::stand_in_library();
    const std::string settings = (bus.folder() / "recorder.toml").string();
    const std::string text =
        "driver = " + testing_support::toml_string(stand_in) +
        "\ntrace = " + testing_support::toml_string((bus.folder() / "recording.tsv").string()) +
        "\n";
    std::FILE* file = std::fopen(settings.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fputs(text.c_str(), file) >= 0;
    if (std::fclose(file) != 0 || !written)
        return false;
    testing_support::set_environment("ORVANEL_RECORDER_SETTINGS", settings);
    testing_support::set_environment("ORVANEL_FAULTS", "stderr");
    testing_support::restart_stand_in(stand_in);
    return true;
}

} // namespace bench
