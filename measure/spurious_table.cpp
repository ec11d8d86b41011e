#include "gpib/gpib.h"
#include "measure/measure.h"
#include "measure/numbers.h"
#include "measure/status_wait.h"

namespace {

const char16_t* const setup_commands[] = {
    u"SI",
    u"SPRTBL 0",
    u"SPRFDEL",
    u"SPRFIN 30MZ, 750MZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB",
    u"SPRFIN 750MZ, 2.1GZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB",
    u"SPRFIN 2GZ, 3GZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB",
    u"DY 0.1",
    u"DET POS",
    u"RO ON; RO 0 DB",
    u"SPURI ON",
    u"CONTS",
};

} // namespace

void spurious_table(WindowPort& window) {
    window.append_result(u"Spurious\r\n\r\n");
    write_commands(setup_commands);
    for (int wait = 1; wait <= 3; ++wait)
        wait_operation(window);
    gpib_write(instrument_ud, u"SI");
    gpib_write(instrument_ud, u"SPURI?");

    // The whole table follows the one query: the group count, then per group its length and
    // that many lines. Each count is taken before the reads that overwrite the buffer.
    std::u16string response;
    read_and_log(window, response);
    const int groups = answer_count(response);
    for (int g = 1; g <= groups; ++g) {
        read_and_log(window, response);
        const int lines = answer_count(response);
        for (int k = 1; k <= lines; ++k)
            read_and_log(window, response);
    }

    gpib_write(instrument_ud, u"SPURI OFF");
    gpib_write(instrument_ud, u"CONTS");
}
