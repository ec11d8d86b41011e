#include "gpib/gpib.h"
#include "measure/measure.h"

#include <array>
#include <charconv>

namespace {

// One command a line, in the order they are sent.
// clang-format off
const char16_t* const setup_commands[] = {
    u"SI",
    u"RO ON; RO 0 DB",
    u"RL 0 DB",
    u"DET POS",
    u"DY 0.1",
    u"RB 1MZ; VB 1MZ",
    u"SP 10MZ",
    u"TS",
};
// clang-format on

// The eight centre frequencies, in MHz, measured in this order.
constexpr std::array<double, 8> frequencies = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};

// The value's shortest decimal text: for these whole numbers the digits alone.
std::u16string shortest_text(double value) {
    char digits[32];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error; // 32 characters hold any double
    return std::u16string(digits, end);
}

} // namespace

void spurious_fix(WindowPort& window) {
    window.append_result(u"Spurious: Fixed Frequency Mode\r\n\r\n");
    write_commands(setup_commands);

    std::u16string response;
    for (double frequency : frequencies) {
        gpib_write(instrument_ud, u"CF" + shortest_text(frequency) + u"MZ");
        gpib_write(instrument_ud, u"TS");
        gpib_write(instrument_ud, u"PS");
        gpib_write(instrument_ud, u"MFL?");
        read_and_log(window, response);
    }
    gpib_write(instrument_ud, u"CONTS");
}
