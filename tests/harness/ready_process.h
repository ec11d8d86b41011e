// A program that a test or a benchmark starts and waits for: a fake instrument, or a peer of the
// test's own. It is ready once its first line on standard output is whole, ended by a line feed
// (a fake prints its port there), within ready_seconds; it is stopped when this goes. The
// shell's start_ready (fakes.lib.sh) and the Python fault table wait the same way.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace harness {

inline constexpr int ready_seconds = 20;

class ReadyProcess {
public:
    // Starts `program` with `arguments`, in this process's environment (GPIB_SIM_SCENARIO and
    // GPIB_SIM_TRACE reach a fake's simulated analyzer), and waits for its ready line. Throws
    // std::runtime_error saying why when it ends first, stays silent or says an empty line; the
    // program is stopped then.
    ReadyProcess(const std::string& program, const std::vector<std::string>& arguments,
                 int seconds = ready_seconds);
    ~ReadyProcess();
    ReadyProcess(const ReadyProcess&) = delete;
    ReadyProcess& operator=(const ReadyProcess&) = delete;

    // The ready line without its line feed, and that line split at blanks.
    const std::string& line() const { return m_line; }
    const std::vector<std::string>& ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

private:
    void stop();

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_line;
    std::vector<std::string> m_ready;
};

} // namespace harness
