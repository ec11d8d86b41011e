// A whole click of one measurement button (FUZZ_BUTTON: 2, 3 or 4) against a driver whose
// answers come from the fuzzer's input. Checked on every call: one connection, opened once,
// every bus step on its descriptor, each read logged as one whole 100-character line, as many
// reads as the counts say (read by the reference), status waits that end by their timeout, the
// closing commands and both offline steps.
#include "fuzz/fuzz_bus.h"
#include "fuzz/oracle.h"
#include "gpib/driver.h"
#include "measure/measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fault: %s\n", what.c_str());
    std::abort();
}

#if FUZZ_BUTTON == 2
void (*const click)(WindowPort&) = Command2_Click;
const std::u16string heading = u"Spurious\r\n\r\n";
const std::vector<std::string> closing = {"SPURI OFF", "CONTS"};
#elif FUZZ_BUTTON == 3
void (*const click)(WindowPort&) = Command3_Click;
const std::u16string heading = u"Harmonics\r\n\r\n";
const std::vector<std::string> closing = {"HARM OFF; CONTS"};
#elif FUZZ_BUTTON == 4
void (*const click)(WindowPort&) = Command4_Click;
const std::u16string heading = u"Spurious: Fixed Frequency Mode\r\n\r\n";
const std::vector<std::string> closing = {"CONTS"};
#else
#error FUZZ_BUTTON must be 2, 3 or 4
#endif

// What the lines logged so far say about the reads still to come.
enum class Phase { count, group_length, lines, done };

struct State {
    bool opened = false;
    int16_t ud = 0;
    int offline_steps = 0;
    int writes = 0;
    int waits = 0;
    int polls = 0;
    bool heading_logged = false;
    bool read_unlogged = false;
    std::string last_read;
    int lines_logged = 0;
    Phase phase = Phase::count;
    int groups_left = 0;
    int lines_left = 0;
    std::vector<std::string> last_writes;
};
State state;

void on_bus_step(int ud) {
    if (!state.opened || state.offline_steps > 0)
        fail("a bus step outside the connection");
    if (ud != state.ud)
        fail("a bus step on descriptor " + std::to_string(ud) + ", not " +
             std::to_string(state.ud));
}

void on_open(int result) {
    if (state.opened)
        fail("a second open in one click");
    state.opened = true;
    state.ud = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(result)));
}

void on_write(int ud, const char* bytes, long count) {
    on_bus_step(ud);
    const std::string text(bytes, static_cast<size_t>(count));
    ++state.writes;
    state.last_writes.push_back(text);
    if (state.last_writes.size() > closing.size())
        state.last_writes.erase(state.last_writes.begin());
    if (text == "*SRE 160") {
        ++state.waits;
        state.polls = 0;
    } else if (text == "*STB?" && ++state.polls > 1001) {
        fail("a status wait went past its timeout");
    }
}

void on_read(int ud, const char* bytes, long count, long delivered) {
    on_bus_step(ud);
    if (delivered < 0 || delivered > count)
        fail("the fuzz driver delivered more than asked");
    if (count == 100) {
        if (state.read_unlogged)
            fail("a read that was never logged");
        state.read_unlogged = true;
        state.last_read.assign(bytes, static_cast<size_t>(delivered));
    } else if (count != 10) {
        fail("a read of " + std::to_string(count) + " bytes");
    }
}

void on_offline(int ud, int v) {
    if (!state.opened || v != 0)
        fail("an offline step outside the connection");
    if (state.offline_steps == 0 && ud != state.ud)
        fail("the device offline step on another descriptor");
    if (state.offline_steps == 1 && ud != 0)
        fail("the board offline step not on board 0");
    if (++state.offline_steps > 2)
        fail("a third offline step");
}

// Follows the counts through the logged lines, as the operation must read them.
void on_line(const std::u16string& buffer) {
    ++state.lines_logged;
    auto count = [&buffer] { return std::max<int>(0, oracle::answer_count(buffer)); };
    switch (state.phase) {
    case Phase::count:
#if FUZZ_BUTTON == 2
        state.groups_left = count();
        state.phase = state.groups_left > 0 ? Phase::group_length : Phase::done;
#elif FUZZ_BUTTON == 3
        state.lines_left = count();
        state.phase = state.lines_left > 0 ? Phase::lines : Phase::done;
#else
        state.phase = state.lines_logged == 8 ? Phase::done : Phase::count;
#endif
        break;
    case Phase::group_length:
        --state.groups_left;
        state.lines_left = count();
        state.phase = state.lines_left > 0    ? Phase::lines
                      : state.groups_left > 0 ? Phase::group_length
                                              : Phase::done;
        break;
    case Phase::lines:
        if (--state.lines_left == 0)
            state.phase = state.groups_left > 0 ? Phase::group_length : Phase::done;
        break;
    case Phase::done: fail("a read beyond what the counts say");
    }
}

class FuzzWindow : public WindowPort {
public:
    void append_result(const std::u16string& text) override {
        if (!state.heading_logged) {
            if (text != heading)
                fail("the heading is not the first text");
            state.heading_logged = true;
            return;
        }
        if (!state.read_unlogged)
            fail("a logged line without a read");
        std::u16string expected;
        for (unsigned char c : state.last_read)
            expected += static_cast<char16_t>(c);
        expected.resize(100, u' ');
        if (text != expected + u"\r\n")
            fail("a logged line that is not the read padded to 100 characters and CR LF");
        state.read_unlogged = false;
        on_line(expected);
    }
    // A click during a wait must start nothing: a second open would show.
    void process_events() override { click(*this); }
    void pause_ms(int ms) override { m_now_ms += ms; }
    double clock_seconds() override { return static_cast<double>(m_now_ms) / 1000.0; }
    void show_error(const std::string& message) override { fail("an error shown: " + message); }

private:
    long long m_now_ms = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The fuzz driver is linked in; load it by its own path through the program's loader.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&fuzz_bus_start), &info) || !info.dli_fname)
        fail("cannot find the fuzz driver's file");
    gpib::use_library(info.dli_fname);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    state = State{};
    fuzz_bus_start(data, size, FuzzBusObserver{on_open, on_write, on_read, on_offline});
    FuzzWindow window;
    click(window);

    if (connection_running())
        fail("the connection still runs");
    if (state.offline_steps != 2)
        fail("not both offline steps");
    if (state.read_unlogged)
        fail("the last read was not logged");
    if (state.phase != Phase::done)
        fail("fewer reads than the counts say");
    if (state.last_writes != closing)
        fail("the operation did not end with its closing commands");
#if FUZZ_BUTTON == 2
    if (state.waits != 3)
        fail("not three status waits");
#elif FUZZ_BUTTON == 4
    if (state.writes != 41)
        fail("not 41 commands");
#endif
    return 0;
}
