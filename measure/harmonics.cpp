#include "gpib/gpib.h"
#include "measure/measure.h"
#include "measure/numbers.h"

namespace {

// One command a line, in the order they are sent.
// clang-format off
const char16_t* const setup_commands[] = {
    u"SI",
    u"RO ON; RO 0 DB",
    u"RL 0 DB",
    u"DET POS",
    u"RB 1MZ; VB 1MZ",
    u"HARMNUM 3",
    u"HRMFNDON, 2GZ",
    u"HARM ON",
    u"TS",
    u"HARM?",
};
// clang-format on

} // namespace

void harmonics(WindowPort& window) {
    window.append_result(u"Harmonics\r\n\r\n");
    write_commands(setup_commands);

    // The answer's count says how many lines follow it; no command goes between the reads.
    std::u16string response;
    read_and_log(window, response);
    const int count = answer_count(response);
    for (int i = 1; i <= count; ++i)
        read_and_log(window, response);

    // One text: the analyzer takes both commands from a single write.
    gpib_write(instrument_ud, u"HARM OFF; CONTS");
}
