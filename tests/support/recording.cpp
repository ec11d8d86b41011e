#include "tests/support/recording.h"

#include "driver_kit/recording.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace testing_support {

std::string hex_result(unsigned result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", result);
    return text;
}

Recording read_recording(const std::filesystem::path& file) {
    Recording out;
    std::ifstream in(file, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        if (driver_kit::is_note(text)) {
            out.notes.push_back(text);
            continue;
        }
        const std::optional<driver_kit::CallLine> line = driver_kit::read_line(text);
        if (!line || !line->recorded)
            throw std::runtime_error("not a recorded call: " + text);
        out.calls.push_back({trace_call(*line),
                             driver_kit::field_text(*line, driver_kit::Field::words),
                             driver_kit::field_text(*line, driver_kit::Field::duration)});
    }
    return out;
}

} // namespace testing_support
