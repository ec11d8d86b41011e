/*
 * Draws random clicks and writes, side by side, the replies the simulated analyzer must give and
 * the log text those replies must lead to. make_round fills both in one loop, so they agree by
 * construction, and round_scenario turns the replies into a scenario for SimBus. After a run,
 * expect_log compares a log with the planned one, and connections walks the bus trace and gives
 * its verdict as text. The replies are flat lists over the whole round, so the clicks must be made
 * in the order of `buttons`.
 */
#include "tests/support/soak_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace testing_support {

std::string Round::log() const {
    std::string all;
    for (const std::string& l : logged)
        all += l;
    return all;
}

// The generator comes by reference and moves on, so a second call gives another round. A draw
// added, removed or moved changes what is drawn after it.
Round make_round(std::mt19937& rng, int clicks) {
    Round r;
    // Gives 0 to n - 1; n is the divisor and must be above zero.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int i = 0; i < clicks; ++i) {
        int button = 1 + pick(4);
        r.buttons.push_back(button);
        std::string log;
        switch (button) {
        case 1: log = "Instrument Preset  ------------->>> End of Preset\r\n\r\n"; break;
        case 2: {
            for (int wait = 0; wait < 3; ++wait) {
                // Mostly a few polls, now and then a wait that runs out its ten seconds.
                int polls = pick(40) == 0 ? 1001 : pick(12);
                // With polls = 3 and event_status true, status gets "0", "0", "0", "160" and
                // events one reply. With 1001 the "0"s have no ending reply after them, and no
                // event reply is queued.
                r.status.insert(r.status.end(), polls, "0");
                if (polls < 1001) {
                    // Bit 7 alone ends the wait; with bit 5 the event register is read too.
                    const bool event_status = pick(2) == 0;
                    // 160 is 128 + 32, bits 7 and 5 together.
                    r.status.push_back(event_status ? "160" : "128");
                    if (event_status)
                        r.events.push_back(pick(2) ? "16" : "0");
                }
            }
            // Counts and lines share one list, each count just before what it counts. Two groups,
            // of one line and of none, give "2", "1", "1001.5 MZ, -61.2 DB", "0". Group and line
            // number are part of the frequency, so a swapped line shows in the log.
            int groups = pick(3);
            log = "Spurious\r\n\r\n" + padded_line(std::to_string(groups));
            r.table.push_back(std::to_string(groups));
            for (int g = 1; g <= groups; ++g) {
                int lines = pick(3);
                r.table.push_back(std::to_string(lines));
                log += padded_line(std::to_string(lines));
                for (int k = 1; k <= lines; ++k) {
                    std::string answer =
                        std::to_string(1000 * g + k) + ".5 MZ, -6" + std::to_string(k) + ".2 DB";
                    r.table.push_back(answer);
                    log += padded_line(answer);
                }
            }
            break;
        }
        case 3: {
            int count = pick(4);
            // This reply carries its own CR LF, which padded_line gets too, so the break stands
            // inside the logged line, before the blanks. The harmonics after it have none: the
            // second is "H2 4000MZ -40DB".
            r.harmonics.push_back(std::to_string(count) + "\r\n");
            log = "Harmonics\r\n\r\n" + padded_line(r.harmonics.back());
            for (int h = 1; h <= count; ++h) {
                std::string answer = "H" + std::to_string(h) + " " + std::to_string(2000 * h) +
                                     "MZ -" + std::to_string(10 + 15 * h) + "DB";
                r.harmonics.push_back(answer);
                log += padded_line(answer);
            }
            break;
        }
        case 4:
            log = "Spurious: Fixed Frequency Mode\r\n\r\n";
            // Eight levels for each click, between -10.0 and -59.9.
            for (int m = 0; m < 8; ++m) {
                std::string level =
                    "-" + std::to_string(10 + pick(50)) + "." + std::to_string(pick(10));
                r.levels.push_back(level);
                log += padded_line(level);
            }
            break;
        }
        // One entry for each click, so logged[i] belongs to buttons[i].
        r.logged.push_back(log);
    }
    return r;
}

std::string round_scenario(const Round& r) {
    return scenario({{"*STB?", r.status},
                     {"*ESR?", r.events},
                     {"SPURI?", r.table},
                     {"HARM?", r.harmonics},
                     {"MFL?", r.levels}});
}

// Stops at the first fault and names its trace line. An empty trace gives "0 connections".
// Descriptors are remembered for this trace only, so one used again in a later trace is not
// noticed.
std::string connections(const std::vector<TraceCall>& trace, bool first_of_run) {
    std::set<std::string> descriptors;
    std::string open; // the descriptor of the connection now open, empty between connections
    int count = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TraceCall& call = trace[i];
        const std::string where = "trace line " + std::to_string(call.sequence) + ": ";
        if (call.function == "ibdev") {
            if (!open.empty())
                return where + "an open inside a connection";
            open = std::to_string(call.result);
            if (!descriptors.insert(open).second)
                return where + "descriptor " + open + " opened again";
            ++count;
        } else if (call.function == "ibonl") {
            // Between connections `open` is empty and the text compared is " 0", so a stray
            // offline call is caught here too.
            if (call.args != open + " 0")
                return where + describe(call) + " in the connection of descriptor " + open;
            if (i + 1 == trace.size() || describe(trace[i + 1]) != "ibonl 0 0")
                return where + "the device went offline, board 0 did not follow";
            // Steps over board 0's offline call, just checked, which would otherwise fail as one
            // outside a connection.
            ++i;
            open.clear();
        } else if (call.function == "RegisterGpibGlobalsForThread" && call.sequence == 1 &&
                   first_of_run) {
            continue;
        } else if (call.function != "ibwrt" && call.function != "ibrd") {
            return where + "unexpected " + describe(call);
        } else if (call.args.substr(0, call.args.find(' ')) != open) {
            return where + describe(call) + " outside the connection of descriptor " + open;
        }
    }
    if (!open.empty())
        return "descriptor " + open + " never went offline";
    return std::to_string(count) + " connections";
}

void expect_log(const std::string& text, const std::string& expected) {
    // Stops at the shorter text's end, so a text that is only the beginning of the other differs
    // too, and `at` lies within both, which keeps the substr calls below in range.
    auto [a, b] = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(a - text.begin());
    EXPECT_TRUE(a == text.end() && b == expected.end())
        << "the log differs at character " << at << " of " << text.size() << ": \""
        << text.substr(at > 60 ? at - 60 : 0, 120) << "\", expected \""
        << expected.substr(at > 60 ? at - 60 : 0, 120) << "\"";
}

} // namespace testing_support
