#include "tests/support/recording.h"

#include <cstdio>
#include <fstream>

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
        if (!text.empty() && text[0] == '#') {
            out.notes.push_back(text);
            continue;
        }
        // The stand-in's seven fields, then the words read back and the call's duration.
        std::vector<std::string> extra;
        TraceCall call = read_trace_call(text, 2, &extra);
        out.calls.push_back({std::move(call), extra[0], extra[1]});
    }
    return out;
}

} // namespace testing_support
