// A scenario for the simulated analyzer: what a test wants to differ from the default.
#pragma once

#include "sim/analyzer.h"

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

enum class TimeMode { real, virtual_time };

struct Scenario {
    TimeMode time = TimeMode::real;
    // Results of successive RegisterGpibGlobalsForThread calls; 0 once the list is used up.
    std::vector<int> register_results;
    // What ibdev returns instead of a fresh descriptor.
    std::optional<int> ibdev_result;
    // Replies per query text; each read after the query takes the next one. Each character
    // U+0000 to U+00FF of a reply is one byte. A listed query is the scenario's alone: once
    // its replies are used up it gets no reply, and the model never sees it.
    std::map<std::string, std::deque<std::string>> replies;
    // Milliseconds from a query to its answer, whoever gives the answer.
    std::map<std::string, long> delays_ms;
    // The analyzer model behind every query the scenario does not list.
    AnalyzerOptions model;

    // Driver faults: a failing call returns an error status and moves nothing.
    bool fail_ibwrt = false;
    bool fail_ibrd = false;
    bool fail_ibonl = false;
    // Each read delivers at most this many bytes; the rest stays for the next read.
    std::optional<long> read_limit;

    // A recording whose calls answer the program's instead of the model; empty for none.
    std::string replay;
};

// A scenario that cannot be used; the message names the file, the line and the key.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Scenarios are small: a larger file is refused rather than read.
inline constexpr std::size_t scenario_size_limit = 1024 * 1024;

// Reads a regular file of plain ASCII; anything else is refused with the file's name and why.
Scenario load_scenario(const std::string& file);
Scenario parse_scenario(const std::string& text, const std::string& file);

} // namespace sim
