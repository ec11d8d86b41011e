// A "++" GPIB adapter, in front of the simulated analyzer: over TCP (one adapter state per
// connection) or a pseudo-terminal (one state for its whole life, as a USB adapter keeps it).
#include "tests/support/fakes/fakes.h"
#include "tests/support/fakes/net.h"

#include "sim/driver_api.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fakes {

namespace {

constexpr char escape_byte = 27;
constexpr long read_limit_ms = 3000; // the longest read an adapter makes

class Adapter {
public:
    using Send = std::function<bool(const std::string&)>;
    Adapter(Bus& bus, Fault fault, Send send) : m_bus(bus), m_fault(fault), m_send(send) {}
    ~Adapter() { release(); }
    // The bytes from the host; false once the connection is to end.
    bool feed(const char* bytes, std::size_t size);
    // The device at the adapter's address goes offline; the next use opens it again.
    void release();

private:
    bool line_ended();
    bool command(const std::string& line);
    bool data(const std::string& bytes);
    bool read(const std::string& until);
    bool reply(const std::string& text) { return m_send(text + "\r\n"); }
    int device();

    Bus& m_bus;
    Fault m_fault;
    Send m_send;
    std::string m_line;
    bool m_escaped = false; // the byte before was an unescaped ESC
    std::size_t m_unescaped_plus = 0;
    // The adapter's settings, as it starts: the host sets what it needs.
    std::map<std::string, long> m_settings{{"mode", 1},     {"addr", 10},         {"auto", 0},
                                           {"eoi", 1},      {"eos", 0},           {"eot_enable", 0},
                                           {"eot_char", 0}, {"read_tmo_ms", 3000}};
    int m_ud = -1;
    long m_ud_pad = -1;
};

// Each setting: its range, and whether the adapter answers a query of it.
struct SettingRange {
    const char* name;
    long low;
    long high;
};
const SettingRange setting_ranges[] = {
    {"mode", 0, 1}, {"addr", 0, 30},      {"auto", 0, 1},       {"eoi", 0, 1},
    {"eos", 0, 3},  {"eot_enable", 0, 1}, {"eot_char", 0, 255}, {"read_tmo_ms", 1, 3000},
};

bool Adapter::feed(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (m_escaped) {
            m_escaped = false;
            m_line += c;
            continue;
        }
        if (c == escape_byte) {
            m_escaped = true;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!line_ended())
                return false;
            continue;
        }
        if (c == '+' && m_line.size() == m_unescaped_plus && m_unescaped_plus < 2)
            ++m_unescaped_plus;
        m_line += c;
    }
    return true;
}

bool Adapter::line_ended() {
    std::string line;
    line.swap(m_line);
    const bool is_command = m_unescaped_plus == 2;
    m_unescaped_plus = 0;
    if (line.empty())
        return true;
    return is_command ? command(line.substr(2)) : data(line);
}

void Adapter::release() {
    if (m_ud >= 0)
        m_bus.close(m_ud);
    m_ud = -1;
}

// The device at the adapter's address, opened when first needed.
int Adapter::device() {
    if (m_ud < 0 || m_ud_pad != m_settings["addr"]) {
        release();
        m_ud_pad = m_settings["addr"];
        m_ud = m_bus.open(static_cast<int>(m_ud_pad), 12);
    }
    return m_ud;
}

bool Adapter::command(const std::string& line) {
    const std::size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
    while (!argument.empty() && argument.back() == ' ')
        argument.pop_back();
    if (name == "read")
        return read(argument);
    if (name == "ver")
        return reply("GPIB adapter (test fake) version 6.0");
    if (name == "clr" || name == "ifc" || name == "loc" || name == "llo" || name == "savecfg" ||
        name == "rst")
        return true; // the analyzer model has no clear, no remote state, nothing to save
    for (const SettingRange& range : setting_ranges) {
        if (name != range.name)
            continue;
        if (argument.empty())
            return reply(std::to_string(m_settings[name]));
        char* end = nullptr;
        long value = std::strtol(argument.c_str(), &end, 10);
        // A secondary address after the primary one is not modelled; a bad value is ignored,
        // as the adapters do.
        if (end != argument.c_str() && value >= range.low && value <= range.high)
            m_settings[name] = value;
        return true;
    }
    return reply("Unrecognized command");
}

bool Adapter::data(const std::string& bytes) {
    static const char* const terminators[] = {"\r\n", "\r", "\n", ""};
    const std::string message = bytes + terminators[m_settings["eos"]];
    m_bus.set_timeout(device(), m_settings["read_tmo_ms"]);
    m_bus.write(device(), message);
    return m_settings["auto"] ? read("eoi") : true;
}

// A read until EOI (no argument, or "eoi"), or until the given byte; at most the adapter's read
// time-out between bytes, then what came is sent as it is.
bool Adapter::read(const std::string& until) {
    if (m_fault == Fault::adapter_read_limit) {
        sleep_ms(std::min(m_settings["read_tmo_ms"], read_limit_ms));
        return true;
    }
    const int ud = device();
    m_bus.set_timeout(ud, m_settings["read_tmo_ms"]);
    const bool to_end = until.empty() || until == "eoi";
    const int stop_byte = to_end ? -1 : std::atoi(until.c_str());
    std::string message;
    bool ended = false;
    for (;;) {
        // Up to a byte, one byte at a time: what follows it stays on the bus.
        BusRead part = m_bus.read(ud, to_end ? 4096 : 1);
        message += part.bytes;
        if (part.status & gpib_driver::ERR)
            break;
        if (part.status & gpib_driver::END) {
            ended = true;
            break;
        }
        if (!to_end && !part.bytes.empty() &&
            static_cast<unsigned char>(part.bytes.back()) == stop_byte)
            break;
        if (part.bytes.empty())
            break;
    }
    switch (m_fault) {
    case Fault::drop_mid_reply: m_send(message.substr(0, message.size() / 2)); return false;
    case Fault::long_reply: message.append(100000, 'X'); break;
    case Fault::endless_reply:
        while (m_send(message + std::string(65536, 'E')))
            message.clear();
        return false;
    default: break;
    }
    if (ended && m_settings["eot_enable"])
        message += static_cast<char>(m_settings["eot_char"]);
    return message.empty() || m_send(message);
}

const char flood_text[] = "FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD\r\n";

std::string flood_chunk() {
    std::string chunk;
    while (chunk.size() < 65536)
        chunk += flood_text;
    return chunk;
}

// Feeds an adapter from fd until the peer goes, or the adapter ends the connection.
void serve_adapter(int fd, Adapter& adapter) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !adapter.feed(buffer, static_cast<std::size_t>(n)))
            return;
    }
}

} // namespace

void start_prologix_tcp(const Options& options, Bus& bus) {
    int listener = listen_tcp(options.port < 0 ? 1234 : options.port);
    const Fault fault = options.fault;
    const std::string flood = fault == Fault::flood ? flood_chunk() : std::string();
    std::thread([=, &bus] {
        accept_forever(listener, [&bus, fault, flood](int fd) {
            if (misbehave_on_connect(fd, fault, flood))
                return;
            Adapter adapter(bus, fault, [fd](const std::string& b) { return write_all(fd, b); });
            serve_adapter(fd, adapter);
        });
    }).detach();
    announce(std::to_string(local_port(listener)));
}

void start_prologix_pty(const Options& options, Bus& bus) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("orvanel-fake-instrument: posix_openpt");
        std::exit(2);
    }
    const std::string path = ptsname(master);
    // Raw: the line discipline passes every byte. The terminal keeps this while the fake holds
    // its master side, whoever opens and closes the port.
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        std::perror(("orvanel-fake-instrument: " + path).c_str());
        std::exit(2);
    }
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const Fault fault = options.fault;
    if (fault == Fault::refuse) {
        // The adapter is gone: the port's name goes with its master side, before anyone is
        // told it. The slave side held open keeps the terminal's number from another's pty
        // until the fake ends, so the name never leads to someone else's terminal.
        close(master);
        announce(path);
        return;
    }
    close(slave);
    std::thread([=, &bus] {
        if (misbehave_on_connect(master, fault, fault == Fault::flood ? flood_chunk() : ""))
            return;
        Adapter adapter(bus, fault, [master](const std::string& b) {
            return b.empty() || write(master, b.data(), b.size()) == static_cast<ssize_t>(b.size());
        });
        char buffer[4096];
        for (;;) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0 && !adapter.feed(buffer, static_cast<std::size_t>(n)))
                break;
            // No host has the port open: the adapter keeps its settings, the device goes
            // offline, as when a host closes the port after its last call.
            if (n < 0 && errno == EIO) {
                adapter.release();
                sleep_ms(20);
            } else if (n <= 0 && errno != EINTR) {
                break;
            }
        }
        close(master);
    }).detach();
    announce(path);
}

} // namespace fakes
