#include "tests/bridge_peer.h"
#include "tests/harness/own_network.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridge_test {

LoopbackPeer::LoopbackPeer(std::function<void(int)> serve, int port, int backlog)
    : m_serve(std::move(serve)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listener, backlog) != 0) {
        ADD_FAILURE() << "loopback peer: " << std::strerror(errno);
        return;
    }
    socklen_t size = sizeof a;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size);
    m_port = ntohs(a.sin_port);
    if (!m_serve)
        return; // a listener that never accepts
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            m_serve(fd);
            ::close(fd);
        }
    });
}

LoopbackPeer::~LoopbackPeer() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

std::string receive(int fd, std::size_t size, int timeout_ms) {
    std::string out;
    while (out.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string receive_until(int fd, const std::string& end, int timeout_ms) {
    std::string out;
    while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end)) {
        const std::string c = receive(fd, 1, timeout_ms);
        if (c.empty())
            break;
        out += c;
    }
    return out;
}

void send_text(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace bridge_test

// In a network namespace of the tests' own with only loopback up, so that nothing the tests do
// can reach another address or meet another service of the machine.
int main(int argc, char** argv) {
    std::string why;
    if (!harness::enter_own_network(why)) {
        std::fprintf(stderr, "bridge tests: no network namespace of their own: %s\n", why.c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
