#include "bench/support/worker.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

Worker::Worker(std::vector<std::string> argv) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<char*> words;
    for (std::string& w : argv)
        words.push_back(w.data());
    words.push_back(nullptr);
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (m_pid == 0) {
        dup2(to[0], STDIN_FILENO);
        dup2(from[1], STDOUT_FILENO);
        // Nothing of this process's connections: the worker's own are the only ones it holds.
        close_range(3, ~0U, 0);
        execve(words[0], words.data(), environ);
        _exit(127);
    }
    close(to[0]);
    close(from[1]);
    m_to = to[1];
    m_from = from[0];
}

Worker::~Worker() {
    const char quit[] = "quit\n";
    (void)!write(m_to, quit, sizeof quit - 1);
    close(m_to);
    close(m_from);
    pollfd none{-1, 0, 0};
    for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
        poll(&none, 0, 50);
    if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void Worker::send(const std::string& line) {
    if (!line.empty() && write(m_to, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("a worker process ended");
}

std::string Worker::answer(int timeout_s) {
    std::size_t at;
    while ((at = m_held.find('\n')) == std::string::npos) {
        pollfd p{m_from, POLLIN, 0};
        if (poll(&p, 1, timeout_s * 1000) <= 0)
            throw std::runtime_error("a worker process gave no answer within " +
                                     std::to_string(timeout_s) + " s");
        char buffer[4096];
        const ssize_t n = read(m_from, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("a worker process ended (its error output says why)");
        m_held.append(buffer, static_cast<std::size_t>(n));
    }
    std::string out = m_held.substr(0, at);
    m_held.erase(0, at + 1);
    return out;
}

std::string this_executable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find this executable's path");
    return std::string(path, static_cast<std::size_t>(n));
}

} // namespace bench
