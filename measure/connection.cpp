#include "measure/measure.h"

#include "gpib/gpib.h"

int16_t instrument_ud = 0;

namespace {

bool running = false;

// Board 0, primary address 8, no secondary address, 10 s I/O timeout, EOI on the last byte of
// every write, no end-of-string character.
constexpr int16_t board_index = 0;
constexpr int16_t primary_address = 8;
constexpr int16_t secondary_address = 0;
constexpr int16_t timeout_code = 13;
constexpr int16_t end_of_write = 1;
constexpr int16_t end_of_string_mode = 0;

// The offline steps go out even after the driver went missing; a second message about the same
// missing driver would tell the user nothing new.
void offline_quietly(int16_t ud) {
    try {
        gpib_offline(ud, 0);
    } catch (const DriverUnavailable&) {
    }
}

} // namespace

bool connection_running() { return running; }

void run_connection(WindowPort& window, Operation operation) {
    if (running)
        return;
    struct Running {
        Running() { running = true; }
        ~Running() { running = false; }
    } guard;
    try {
        gpib_open(board_index, primary_address, secondary_address, timeout_code, end_of_write,
                  end_of_string_mode, instrument_ud);
        operation(window);
    } catch (const DriverUnavailable& e) {
        window.show_error(e.what());
    }
    offline_quietly(instrument_ud);
    offline_quietly(0);
}

void Command1_Click(WindowPort& window) { run_connection(window, preset); }
void Command2_Click(WindowPort& window) { run_connection(window, spurious_table); }
void Command3_Click(WindowPort& window) { run_connection(window, harmonics); }
void Command4_Click(WindowPort& window) { run_connection(window, spurious_fix); }
