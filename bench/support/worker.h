// A process a benchmark keeps for a whole run and asks one line at a time: what it times is timed
// inside it, between the questions, so the pipes cost nothing in a figure.
#pragma once

#include <string>
#include <vector>

namespace bench {

class Worker {
public:
    // Starts `argv` (a full path first) with a pipe on each of its standard input and output and
    // nothing else of this process open; its error output is this process's.
    explicit Worker(std::vector<std::string> argv);
    // Sends "quit", closes the pipes and waits 5 s for its end, then kills it.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Sends `line` (nothing where empty) and returns the next line of its output, without the line
    // feed. Throws where it has ended or says nothing for `timeout_s` seconds.
    std::string ask(const std::string& line, int timeout_s = 60) {
        send(line);
        return answer(timeout_s);
    }
    // The two halves, for asking several workers at once.
    void send(const std::string& line);
    std::string answer(int timeout_s = 60);

private:
    int m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    std::string m_held;
};

// The running executable's own path, to start it again as a worker.
std::string this_executable();

} // namespace bench
