// A recorder's recording read back, for the tests of the recorder over any driver.
#pragma once

#include "tests/support/sim_bus.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// One line of a recording: the stand-in's seven fields, the words, the call's duration.
struct Recorded {
    TraceCall call;
    std::string words;
    std::string duration;
};

struct Recording {
    std::vector<std::string> notes; // the lines that begin with '#'
    std::vector<Recorded> calls;
};

Recording read_recording(const std::filesystem::path& file);

// A result as a trace shows it: "0x2100".
std::string hex_result(unsigned result);

} // namespace testing_support
