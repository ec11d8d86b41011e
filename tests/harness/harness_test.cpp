// The harness's C++ part: a program started and awaited until its ready line, and a network
// namespace of the process's own.
#include "tests/harness/own_network.h"
#include "tests/harness/ready_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

harness::ReadyProcess shell(const std::string& script, int seconds = harness::ready_seconds) {
    return harness::ReadyProcess("/bin/sh", {"-c", script}, seconds);
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A child's own pid, which it writes to a file before it does what the case says.
std::string pid_file() {
    return ::testing::TempDir() + "harness-child-" + std::to_string(::getpid()) + ".pid";
}
pid_t child_pid() {
    std::ifstream in(pid_file());
    pid_t pid = -1;
    in >> pid;
    return pid;
}

TEST(ReadyProcess, TheReadyLineIsTheFirstWholeLineSplitAtBlanks) {
    // The line comes in two writes: the first is not yet a line.
    harness::ReadyProcess fake =
        shell("printf '40121 '; sleep 0.3; printf '40122\\nmore\\n'; exec sleep 60");
    EXPECT_EQ(fake.line(), "40121 40122");
    EXPECT_EQ(fake.ready(), (std::vector<std::string>{"40121", "40122"}));
}

TEST(ReadyProcess, AProgramThatDoesNotGetReadyIsSaidAndStopped) {
    struct Case {
        const char* what;
        std::string script;
        int seconds;
        std::string said;
    };
    const Case cases[] = {
        {"ends first", "exit 3", harness::ready_seconds, "ended before it was ready"},
        {"half a line, then ends", "printf 40121; exit 0", harness::ready_seconds,
         "ended before it was ready"},
        {"silent", "exec sleep 60", 1, "was not ready within 1 s"},
        {"half a line, then silent", "printf 40121; exec sleep 60", 1, "was not ready within 1 s"},
        {"an empty line", "echo; exec sleep 60", harness::ready_seconds, "'s ready line is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(pid_file().c_str());
        try {
            shell("echo $$ >" + pid_file() + "; " + c.script, c.seconds);
            ADD_FAILURE() << "taken as ready";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
        const pid_t pid = child_pid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(gone(pid)) << "the program still runs";
    }
    std::remove(pid_file().c_str());
    EXPECT_THROW(harness::ReadyProcess("/nonexistent/fake", {}), std::runtime_error);
}

TEST(ReadyProcess, TheProgramIsStoppedWithTheObject) {
    pid_t pid = -1;
    {
        harness::ReadyProcess fake = shell("echo ready; exec sleep 60");
        pid = fake.pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_TRUE(gone(pid));
}

// In a child, which the namespace must not outlive: loopback alone, up, and the namespace named
// for the children, as netns.sh names it.
TEST(OwnNetwork, LoopbackAloneUpAndNamedForTheChildren) {
    char before[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/ns/net", before, sizeof before - 1), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("ORVANEL_OWN_NETWORK");
        int fault = harness::in_own_network() ? 1 : 0;
        std::string why;
        if (!harness::enter_own_network(why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            ::_exit(100);
        }
        char after[PATH_MAX] = {};
        if (::readlink("/proc/self/ns/net", after, sizeof after - 1) <= 0 ||
            std::string(after) == before)
            fault |= 2;
        const char* named = std::getenv("ORVANEL_OWN_NETWORK");
        if (!named || std::string(named) != after || !harness::in_own_network())
            fault |= 4;
        struct if_nameindex* names = ::if_nameindex();
        int count = 0;
        for (struct if_nameindex* n = names; n && n->if_index != 0; ++n, ++count)
            if (std::string(n->if_name) != "lo")
                fault |= 8;
        if (names)
            ::if_freenameindex(names);
        if (count != 1)
            fault |= 8;
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0 || !(lo.ifr_flags & IFF_UP))
            fault |= 16;
        ::setenv("ORVANEL_OWN_NETWORK", before, 1);
        if (harness::in_own_network())
            fault |= 32;
        ::_exit(fault);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int fault = WEXITSTATUS(status);
    ASSERT_NE(fault, 100) << "no network namespace could be made";
    EXPECT_FALSE(fault & 1) << "in its own network before it entered one";
    EXPECT_FALSE(fault & 2) << "still in the machine's namespace";
    EXPECT_FALSE(fault & 4) << "the namespace is not named in ORVANEL_OWN_NETWORK";
    EXPECT_FALSE(fault & 8) << "an interface besides loopback";
    EXPECT_FALSE(fault & 16) << "loopback is not up";
    EXPECT_FALSE(fault & 32) << "another namespace's name taken for its own";
}

} // namespace
