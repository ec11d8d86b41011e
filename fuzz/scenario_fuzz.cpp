// The scenario reader on any text, then the simulated analyzer behind it on virtual time. The
// input is the scenario's text up to a line "%%", then one bus step per line: "<" reads 100
// bytes, "<N" reads N (0 to 999), "~" takes the descriptor offline and opens a new one, any
// other line is written as it stands. Checked: the reader refuses only with its own error, and
// no call delivers more than asked, writes outside the buffer, or returns a status word with
// bits a driver does not set.
#include "driver_kit/exports.h"
#include "driver_kit/status.h"
#include "sim/scenario.h"
#include "sim/stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fault: %s\n", what.c_str());
    std::abort();
}

using namespace driver_kit;

void check_status(int status, const std::string& call) {
    if ((status & ~(ERR | TIMO | END | CMPL)) != 0)
        fail(call + " returned the status 0x" + std::to_string(status));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t separator = input.find("\n%%\n");
    const std::string text = input.substr(0, separator);
    sim::Setup setup;
    try {
        setup.scenario = sim::parse_scenario(text, "fuzz.toml");
    } catch (const sim::ScenarioError& e) {
        if (std::strncmp(e.what(), "fuzz.toml:", 10) != 0)
            fail(std::string("a message that does not name the file: ") + e.what());
        return 0;
    }
    // Nothing sleeps: measurements, delays and time-outs move the simulator's own clock.
    setup.scenario.time = sim::TimeMode::virtual_time;
    sim::StandIn simulator(std::move(setup));
    int status = 0, error = 0, count = 0, count_long = 0;
    // A scripted registration result other than 0 or 1 leaves the words unregistered: the counts
    // are then checked against the buffer alone.
    const int registration = simulator.register_globals(&status, &error, &count, &count_long);
    const bool counted = registration == 0 || registration == 1;
    int ud = simulator.ibdev(0, 8, 0, 13, 1, 0);

    std::vector<std::string> steps;
    if (separator != std::string::npos) {
        std::size_t from = separator + 4;
        while (from <= input.size() && steps.size() < 200) {
            std::size_t end = input.find('\n', from);
            if (end == std::string::npos)
                end = input.size();
            steps.push_back(input.substr(from, end - from));
            from = end + 1;
        }
    }
    std::vector<char> buffer;
    for (const std::string& step : steps) {
        if (step == "~") {
            check_status(simulator.ibonl(ud, 0), "ibonl");
            ud = simulator.ibdev(0, 8, 0, 13, 1, 0);
        } else if (!step.empty() && step[0] == '<') {
            const long asked =
                step.size() > 1 ? std::strtol(step.c_str() + 1, nullptr, 10) % 1000 : 100;
            const long wanted = asked < 0 ? -asked : asked;
            // A guard byte beyond the count: a read must never reach it.
            buffer.assign(static_cast<std::size_t>(wanted) + 1, '\x5A');
            const int result = simulator.ibrd(ud, buffer.data(), wanted);
            check_status(result, "ibrd");
            if (counted && (count < 0 || count > wanted))
                fail("a read of " + std::to_string(wanted) + " delivered " + std::to_string(count));
            if (buffer[static_cast<std::size_t>(wanted)] != '\x5A')
                fail("a read wrote past its count");
            if (counted && (result & ERR) && count != 0)
                fail("a failed read delivered bytes");
        } else {
            const int result = simulator.ibwrt(ud, step.data(), static_cast<long>(step.size()));
            check_status(result, "ibwrt");
            if (counted && !(result & ERR) && count != static_cast<int>(step.size()))
                fail("a write of " + std::to_string(step.size()) + " counted " +
                     std::to_string(count));
        }
    }
    check_status(simulator.ibonl(ud, 0), "ibonl");
    return 0;
}
