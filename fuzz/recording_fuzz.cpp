// The recording reader on any text. Checked: it refuses only with its own error, and every call
// it reads back can be replayed: a named function, no call longer than the longest time-out.
#include "sim/replay.h"
#include "sim/scenario.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        for (const sim::RecordedCall& call : sim::parse_recording(text, "fuzz.tsv").calls) {
            if (call.function.empty() || call.duration_us < 0 ||
                call.duration_us > 1000LL * 1000 * 1000) {
                std::fprintf(stderr, "fault: call %ld read as \"%s\", %lld us\n", call.sequence,
                             call.function.c_str(), call.duration_us);
                std::abort();
            }
        }
    } catch (const sim::ScenarioError&) {
    }
    return 0;
}
