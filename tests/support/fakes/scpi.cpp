// A SCPI socket instrument: a message per line, each answer sent unasked and ended by a line feed.
#include "tests/support/fakes/fakes.h"
#include "tests/support/fakes/net.h"

#include "driver_kit/exports.h"
#include "driver_kit/status.h"

#include <atomic>
#include <cerrno>
#include <thread>
#include <unistd.h>

namespace fakes {

namespace {

std::atomic<bool> huge_answer_sent{false};

class SocketInstrument {
public:
    SocketInstrument(int fd, Bus& bus, Fault fault)
        : m_fd(fd), m_bus(bus), m_fault(fault), m_ud(bus.open(8, 13)) {}
    ~SocketInstrument() { m_bus.close(m_ud); }
    void serve();

private:
    bool message(const std::string& text);

    int m_fd;
    Bus& m_bus;
    Fault m_fault;
    int m_ud;
};

void SocketInstrument::serve() {
    std::string line;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            if (!line.empty() && !message(line))
                return;
            line.clear();
        }
    }
}

// One message to the analyzer, and every answer it has for it.
bool SocketInstrument::message(const std::string& text) {
    m_bus.write(m_ud, text);
    while (m_bus.answer_waiting(m_ud)) {
        BusRead answer = m_bus.read_message(m_ud);
        std::string bytes = answer.bytes;
        switch (m_fault) {
        case Fault::drop_mid_reply:
            write_all(m_fd, bytes.substr(0, bytes.size() / 2));
            return false;
        case Fault::long_reply: bytes.append(100000, 'X'); break;
        case Fault::endless_reply:
            write_all(m_fd, bytes);
            send_without_end(m_fd, std::string(65536, 'E'));
            return false;
        case Fault::huge_answer:
            // More than a client may clear before its next command, once in the fake's life.
            if (!huge_answer_sent.exchange(true))
                bytes.insert(bytes.size() - (!bytes.empty() && bytes.back() == '\n'),
                             (1 << 20) + (1 << 16), 'X');
            break;
        default: break;
        }
        if (!bytes.empty() && bytes.back() != '\n')
            bytes += '\n';
        if (!bytes.empty() && !write_all(m_fd, bytes))
            return false;
        if (answer.status & driver_kit::ERR)
            break;
    }
    return true;
}

} // namespace

void start_scpi(const Options& options, Bus& bus) {
    int listener = listen_tcp(options.port < 0 ? 5025 : options.port);
    const Fault fault = options.fault;
    std::string flood;
    while (fault == Fault::flood && flood.size() < 65536)
        flood += "FLOOD,FLOOD,FLOOD,FLOOD,FLOOD,FLOOD,FLOOD,FLOOD,FLOOD,FLOOD\n";
    std::thread([=, &bus] {
        accept_forever(listener, [&bus, fault, flood](int fd) {
            if (misbehave_on_connect(fd, fault, flood))
                return;
            SocketInstrument(fd, bus, fault).serve();
        });
    }).detach();
    announce(std::to_string(local_port(listener)));
}

} // namespace fakes
