// The status wait on a fake window and clock, against the stand-in driver in virtual time.
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "measure/status_wait.h"
#include "tests/support/fake_window.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

std::string status_scenario(const Replies& status, const Replies& events) {
    return scenario({{"*STB?", status}, {"*ESR?", events}});
}

Replies repeated(int n, const std::string& reply, Replies tail = {}) {
    Replies out(n, reply);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The bus after the open: "*SRE 160", one write and read per poll, "*ESR?" and its read.
// The whole trace of a test that opens the analyzer and then makes these calls.
Calls opened(const Calls& calls) {
    Calls all = registration();
    all.push_back(open_call());
    append(all, calls);
    return all;
}

Calls expected_bus(int polls, const Replies& status, bool asks_events, const std::string& event) {
    Calls calls{write_call(1, "*SRE 160")};
    for (int i = 0; i < polls; ++i) {
        calls.push_back(write_call(1, "*STB?"));
        calls.push_back(read_call(1, 10, i < int(status.size()) ? status[i] : ""));
    }
    if (asks_events) {
        calls.push_back(write_call(1, "*ESR?"));
        calls.push_back(read_call(1, 10, event));
    }
    return calls;
}

struct WaitCase {
    const char* name;
    Replies status;
    Replies events;
    double clock_start;
    WaitOutcome result;
    int polls;
    bool asks_events;
};

} // namespace

TEST(WaitStatus, TableOfPollsAndOutcomes) {
    const double weeks = 21 * 86400.0; // a program that has run for three weeks
    using enum WaitOutcome;
    const WaitCase cases[] = {
        {"event with execution error", {"0", "0", "160"}, {"16"}, 0, error, 3, true},
        {"event with query error only", {"0", "32"}, {"4"}, 0, event, 2, true},
        {"device-dependent error", {"32"}, {"8"}, 0, error, 1, true},
        {"both error bits", {"32"}, {"24"}, 0, error, 1, true},
        {"command error is no error here", {"32"}, {"32"}, 0, event, 1, true},
        {"bit 7 alone asks nothing more", {"0", "128"}, {"16"}, 0, event, 2, false},
        {"a mask, not an equality", {"224"}, {"16"}, 0, error, 1, true},
        {"bit 6 alone ends nothing", repeated(3, "64", {"128"}), {}, 0, event, 4, false},
        {"plus sign and line feed", {"+32\n"}, {"16"}, 0, error, 1, true},
        {"no reply at all", {}, {}, 0, timed_out, 1001, false},
        {"event seen after the deadline",
         repeated(1000, "0", {"160"}),
         {"16"},
         0,
         timed_out,
         1001,
         false},
        {"now equal to the deadline", repeated(999, "0", {"160"}), {"16"}, 0, error, 1000, true},
        {"equal to the deadline after weeks",
         repeated(999, "0", {"160"}),
         {"16"},
         weeks,
         error,
         1000,
         true},
        {"no wrap at midnight", {}, {}, 86399.995, timed_out, 1001, false},
        {"no reply to the event register", {"32"}, {}, 0, event, 1, true},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus(status_scenario(c.status, c.events));
        FakeWindow window(c.clock_start);
        open_analyzer(instrument_ud);
        EXPECT_EQ(wait_status(window, 10), c.result);

        EXPECT_EQ(bus.calls(), opened(expected_bus(c.polls, c.status, c.asks_events,
                                                   c.events.empty() ? "" : c.events[0])));
        EXPECT_EQ(window.event_rounds, c.polls);
        EXPECT_EQ(window.pauses, std::vector<int>(c.polls, 10));
    }
}

// The window's events run before each poll, not after its answer: a click or a close arriving
// during the wait is seen one poll sooner, and the last round is not left for after the wait.
TEST(WaitStatus, EachEventRoundComesBeforeItsPoll) {
    SimBus bus(status_scenario({"0", "0", "128"}, {}));
    FakeWindow window;
    open_analyzer(instrument_ud);
    std::vector<std::size_t> calls_before_round;
    window.on_events = [&] { calls_before_round.push_back(bus.calls().size()); };
    EXPECT_EQ(wait_status(window, 10), WaitOutcome::event);
    // The registration, the open and "*SRE 160", then a write and a read per poll.
    const std::size_t armed = opened({write_call(1, "*SRE 160")}).size();
    EXPECT_EQ(calls_before_round, (std::vector<std::size_t>{armed, armed + 2, armed + 4}));
}

TEST(WaitStatus, TimeoutIsTheCallersAndAShortOneEndsSooner) {
    SimBus bus(status_scenario({}, {}));
    FakeWindow window;
    open_analyzer(instrument_ud);
    EXPECT_EQ(wait_status(window, 1), WaitOutcome::timed_out);
    EXPECT_EQ(window.elapsed_ms(), 1010);
    EXPECT_EQ(wait_status(window, 0), WaitOutcome::timed_out);
    EXPECT_EQ(window.elapsed_ms(), 1020);
}

TEST(WaitOperation, ClearsArmsAndWaitsTenSecondsWhateverTheOutcome) {
    SimBus bus(status_scenario({"0", "128"}, {}));
    FakeWindow window;
    open_analyzer(instrument_ud);
    wait_operation(window);
    wait_operation(window);
    Calls expected{write_call(1, "*CLS"),    write_call(1, "OPR 8"), write_call(1, "*SRE 160"),
                   write_call(1, "*STB?"),   read_call(1, 10, "0"),  write_call(1, "*STB?"),
                   read_call(1, 10, "128"),  write_call(1, "*CLS"),  write_call(1, "OPR 8"),
                   write_call(1, "*SRE 160")};
    for (int i = 0; i < 1001; ++i) {
        expected.push_back(write_call(1, "*STB?"));
        expected.push_back(read_call(1, 10, ""));
    }
    EXPECT_EQ(bus.calls(), opened(expected));
    EXPECT_EQ(window.elapsed_ms(), 20 + 10010);
}
