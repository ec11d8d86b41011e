// The soaks' plan: rounds of random clicks with the analyzer's answers for them and what each
// click must log, and the check of a round's trace.
#pragma once

#include "tests/support/sim_bus.h"

#include <random>
#include <string>
#include <vector>

namespace testing_support {

struct Round {
    std::vector<int> buttons; // 1 to 4
    Replies status, events, table, harmonics, levels;
    // What each click appends to the log, with CR LF line breaks as the procedures send them.
    std::vector<std::string> logged;
    std::string log() const;
};

Round make_round(std::mt19937& rng, int clicks);
// A scenario in virtual time with the round's answers.
std::string round_scenario(const Round& r);

// The trace as connections: each opens a fresh descriptor, uses only it, and ends with the
// device offline and then board 0 offline, once. The registration comes once, before the first
// connection of the run. Gives how many connections it saw, or what was wrong.
std::string connections(const std::vector<TraceCall>& trace, bool first_of_run = false);

// The whole log as expected; on a difference, where it begins.
void expect_log(const std::string& text, const std::string& expected);

} // namespace testing_support
