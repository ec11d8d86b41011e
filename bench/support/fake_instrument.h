// A fake instrument of the tests (orvanel-fake-instrument) run by a benchmark: started with its
// options, ready once it has printed its first line, stopped with SIGTERM when this goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

class FakeInstrument {
public:
    // Starts the fake and waits up to 10 s for its ready line; throws with the reason if it
    // ends or stays silent. It inherits the environment: GPIB_SIM_SCENARIO and GPIB_SIM_TRACE
    // reach its simulated analyzer.
    FakeInstrument(const std::string& program, const std::vector<std::string>& options);
    ~FakeInstrument();
    FakeInstrument(const FakeInstrument&) = delete;
    FakeInstrument& operator=(const FakeInstrument&) = delete;

    // The ready line split at blanks: the port (the core channel's, then the port mapper's for
    // the VXI-11 kinds), or the pseudo-terminal's path.
    const std::vector<std::string>& ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::vector<std::string> m_ready;
};

} // namespace bench
