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

// The offline steps go out even after the driver went missing. The user hears of a missing
// driver once per click: a second message about the same library would tell nothing new, but a
// driver that lacks only ibonl would otherwise leave the device online without a word.
class DriverErrors {
public:
    explicit DriverErrors(WindowPort& window) : m_window(window) {}
    void show(const DriverUnavailable& e) {
        if (m_shown)
            return;
        m_shown = true;
        m_window.show_error(e.what());
    }

private:
    WindowPort& m_window;
    bool m_shown = false;
};

void offline(int16_t ud, DriverErrors& errors) {
    try {
        gpib_offline(ud, 0);
    } catch (const DriverUnavailable& e) {
        errors.show(e);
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
    DriverErrors errors(window);
    try {
        gpib_open(board_index, primary_address, secondary_address, timeout_code, end_of_write,
                  end_of_string_mode, instrument_ud);
        operation(window);
    } catch (const DriverUnavailable& e) {
        errors.show(e);
    }
    offline(instrument_ud, errors);
    offline(0, errors);
}

void Command1_Click(WindowPort& window) { run_connection(window, preset); }
void Command2_Click(WindowPort& window) { run_connection(window, spurious_table); }
void Command3_Click(WindowPort& window) { run_connection(window, harmonics); }
void Command4_Click(WindowPort& window) { run_connection(window, spurious_fix); }
