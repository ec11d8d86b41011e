// Small loopback servers for the bridge's own tests, and the test program's network namespace.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace bridge_test {

// A TCP server on 127.0.0.1 that serves each accepted connection with `serve`, one at a time,
// on a thread of its own, until it is destroyed.
class LoopbackPeer {
public:
    explicit LoopbackPeer(std::function<void(int fd)> serve, int port = 0, int backlog = 8);
    ~LoopbackPeer();
    int port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    std::function<void(int)> m_serve;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// Reads until `size` bytes or the peer's end; what came.
std::string receive(int fd, std::size_t size, int timeout_ms = 5000);
// Reads until the text ends with `end`.
std::string receive_until(int fd, const std::string& end, int timeout_ms = 5000);
void send_text(int fd, const std::string& bytes);

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

} // namespace bridge_test
