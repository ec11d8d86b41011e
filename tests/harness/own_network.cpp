#include "tests/harness/own_network.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {

namespace {

constexpr const char* namespace_variable = "ORVANEL_OWN_NETWORK";

bool write_file(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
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

// The namespace as /proc/self/ns/net reads ("net:[4026532...]"), as netns.sh names it.
std::string network_namespace() {
    char link[PATH_MAX];
    const ssize_t n = readlink("/proc/self/ns/net", link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "";
}

} // namespace

bool in_own_network() {
    const char* named = std::getenv(namespace_variable);
    const std::string mine = network_namespace();
    return named && !mine.empty() && mine == named;
}

bool enter_own_network(std::string& why) {
    why.clear();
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

} // namespace harness
