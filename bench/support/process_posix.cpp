// The machine-dependent part on Linux: processes, memory, the clock.
#include "bench/support/process.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <semaphore.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

long status_field_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

std::string self_path() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find this executable's path");
    return std::string(path, static_cast<std::size_t>(n));
}

} // namespace

long resident_kib() { return status_field_kib("VmRSS"); }
long peak_resident_kib() { return status_field_kib("VmHWM"); }

long long monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

Spawned spawn(const std::vector<std::string>& args, long long* start_ns) {
    static const std::string exe = self_path();
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    pid_t pid = -1;
    if (start_ns)
        *start_ns = monotonic_ns();
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    }
    return {pid, pipe_fds[0]};
}

ChildResult collect(const Spawned& s) {
    const int out = static_cast<int>(s.out);
    ChildResult r;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            r.output.append(buffer, static_cast<std::size_t>(n));
    close(out);
    int status = 0;
    while (waitpid(static_cast<pid_t>(s.process), &status, 0) < 0 && errno == EINTR) {
    }
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.ending = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
    read_answers(r);
    return r;
}

std::string barrier_name() {
    static int made = 0;
    return "/orvanel-bench-" + std::to_string(getpid()) + "-" + std::to_string(++made);
}

// Each child counts itself in, then watches the count: nothing is timed while it waits.
void meet(const std::string& name, int count) {
    sem_t* arrived = sem_open(name.c_str(), O_CREAT, 0600, 0);
    if (arrived == SEM_FAILED)
        throw std::runtime_error("the benchmark's barrier could not be made");
    sem_post(arrived);
    for (int value = 0; sem_getvalue(arrived, &value) == 0 && value < count;)
        usleep(1000);
    sem_close(arrived);
}

void end_barrier(const std::string& name) { sem_unlink(name.c_str()); }

} // namespace bench
