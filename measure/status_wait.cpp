#include "measure/status_wait.h"

#include "gpib/gpib.h"
#include "measure/measure.h"
#include "measure/numbers.h"

namespace {

constexpr std::size_t status_length = 10;
constexpr int16_t event_bits = 0xA0; // bit 7 (operation end here) and bit 5 (event status)
constexpr int16_t event_status_bit = 0x20;
constexpr int16_t error_bits = 0x18; // device-dependent error, execution error

} // namespace

WaitOutcome wait_status(WindowPort& window, int32_t timeout_seconds) {
    gpib_write(instrument_ud, u"*SRE 160");
    const double start = window.clock_seconds();
    // Elapsed time against the timeout, both in single precision: a monotonic clock makes the
    // wait immune to midnight, and the difference keeps its precision after weeks of running.
    const float timeout = static_cast<float>(timeout_seconds);
    std::u16string status;
    int16_t status_value = 0;
    for (;;) {
        window.pause_ms(10);
        window.process_events();
        gpib_write(instrument_ud, u"*STB?");
        read_response(status, status_length);
        status_value = leading_number(status);
        const float elapsed = static_cast<float>(window.clock_seconds() - start);
        // Time first: an event seen by a poll that ended late still counts as a time-out.
        if (timeout < elapsed)
            return WaitOutcome::timed_out;
        if ((status_value & event_bits) != 0)
            break;
    }
    if ((status_value & event_status_bit) == 0)
        return WaitOutcome::event;
    gpib_write(instrument_ud, u"*ESR?");
    read_response(status, status_length);
    const int16_t event_value = leading_number(status);
    return (event_value & error_bits) != 0 ? WaitOutcome::error : WaitOutcome::event;
}

void wait_operation(WindowPort& window) {
    gpib_write(instrument_ud, u"*CLS");
    gpib_write(instrument_ud, u"OPR 8");
    // Whatever the wait saw, the measurement goes on the same way.
    (void)wait_status(window, 10);
}
