#include "tests/harness/ready_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace harness {

ReadyProcess::ReadyProcess(const std::string& program, const std::vector<std::string>& arguments,
                           int seconds) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    m_out = fds[0];
    if (rc != 0) {
        m_pid = -1;
        stop();
        throw std::runtime_error(program + ": " + std::strerror(rc));
    }
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd p{m_out, POLLIN, 0};
        const int polled = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0) {
            stop();
            throw std::runtime_error(program + " was not ready within " + std::to_string(seconds) +
                                     " s");
        }
        char buffer[256];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            stop();
            throw std::runtime_error(program + " ended before it was ready");
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    m_line = got.substr(0, got.find('\n'));
    std::istringstream words_in(m_line);
    for (std::string word; words_in >> word;)
        m_ready.push_back(word);
    if (m_ready.empty()) {
        stop();
        throw std::runtime_error(program + "'s ready line is empty");
    }
}

ReadyProcess::~ReadyProcess() { stop(); }

void ReadyProcess::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}

} // namespace harness
