#include "bench/support/lan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Without root: a user namespace of our own, in which this user is root, around the network's.
bool enter_as_user(std::string& why) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        why = std::string("cannot make a network namespace (") + std::strerror(errno) +
              "): run as root, or allow user namespaces";
        return false;
    }
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        why = "cannot map this user into the new user namespace";
        return false;
    }
    return true;
}

constexpr const char* namespace_variable = "ORVANEL_BENCH_NETWORK";

std::string network_namespace() {
    struct stat st {};
    return stat("/proc/self/ns/net", &st) == 0 ? std::to_string(st.st_ino) : "";
}

} // namespace

bool in_own_network() {
    const char* named = std::getenv(namespace_variable);
    const std::string mine = network_namespace();
    return named && !mine.empty() && mine == named;
}

bool enter_own_network(std::string& why) {
    if (unshare(CLONE_NEWNET) != 0 && !(errno == EPERM && enter_as_user(why))) {
        if (why.empty())
            why = std::string("cannot make a network namespace: ") + std::strerror(errno);
        return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0 &&
                    (lo.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &lo) == 0);
    if (s >= 0)
        close(s);
    if (!up) {
        why = std::string("cannot bring loopback up in the new namespace: ") + std::strerror(errno);
        return false;
    }
    // Only loopback: anything else here would be a fault of the set-up above.
    struct if_nameindex* names = if_nameindex();
    bool only_lo = names != nullptr;
    for (struct if_nameindex* n = names; n && n->if_index != 0; ++n)
        only_lo = only_lo && std::strcmp(n->if_name, "lo") == 0;
    if (names)
        if_freenameindex(names);
    if (!only_lo) {
        why = "the new network namespace has an interface besides loopback";
        return false;
    }
    setenv(namespace_variable, network_namespace().c_str(), 1);
    return true;
}

const std::vector<Connection>& connections() {
    static const std::vector<Connection> all = {
        {"gateway", "VXI-11 gateway", "vxi11-gateway"},
        {"instrument", "VXI-11 instrument", "vxi11-instrument"},
        {"adapter-tcp", "\"++\" adapter over TCP", "prologix-tcp"},
        {"adapter-pty", "\"++\" adapter over a pseudo-terminal", "prologix-pty"},
        {"socket", "SCPI socket", "scpi"},
    };
    return all;
}

const Connection* find_connection(const std::string& name) {
    for (const Connection& c : connections())
        if (c.name == name)
            return &c;
    return nullptr;
}

std::vector<std::string> fake_options(const Connection& c, const std::string& bus_log,
                                      bool standard_portmapper) {
    std::vector<std::string> options{"--kind", c.fake_kind};
    if (c.fake_kind != "prologix-pty")
        options.insert(options.end(), {"--port", "0"});
    if (c.fake_kind.compare(0, 5, "vxi11") == 0 && !standard_portmapper)
        options.insert(options.end(), {"--portmapper-port", "0"});
    if (!bus_log.empty())
        options.insert(options.end(), {"--bus-log", bus_log});
    return options;
}

std::string bridge_settings(const Connection& c, const std::vector<std::string>& ready) {
    std::string board = "[board.0]\n";
    if (c.fake_kind == "vxi11-gateway" || c.fake_kind == "vxi11-instrument") {
        const std::string link = c.fake_kind == "vxi11-gateway" ? "gpib0,8" : "inst0";
        board += "resource = \"TCPIP0::127.0.0.1::" + link + "::INSTR\"\n";
        board += "portmapper_port = " + ready.at(1) + "\n";
    } else if (c.fake_kind == "prologix-tcp") {
        board += "resource = \"PROLOGIX::127.0.0.1:" + ready.at(0) + "\"\n";
    } else if (c.fake_kind == "prologix-pty") {
        board += "resource = \"PROLOGIX::" + ready.at(0) + "\"\n";
    } else {
        board += "resource = \"TCPIP0::127.0.0.1::" + ready.at(0) + "::SOCKET\"\n";
    }
    return board;
}

} // namespace bench
