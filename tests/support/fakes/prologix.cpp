// A "++" GPIB adapter, in front of the simulated analyzer: over TCP (each connection meets the
// adapter as after a power-up) or a pseudo-terminal (one state for its whole life, as a USB
// adapter keeps it, unless it restarts when its port opens). Its modes are the ways adapters on
// the market differ; its log shows every line it took and every write of its EEPROM.
#include "tests/support/fakes/fakes.h"
#include "tests/support/fakes/net.h"

#include "driver_kit/exports.h"
#include "driver_kit/recording.h"
#include "driver_kit/status.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fakes {

namespace {

using Family = AdapterModes::Family;
using Clock = std::chrono::steady_clock;

constexpr char escape_byte = 27;
constexpr long read_limit_ms = 3000; // the longest read an adapter makes
constexpr long deaf_ms = 1500;       // a boot loader's run after a restart
constexpr long mode_stall_ms = 80;   // "++mode" clears the bus; no input is taken meanwhile
// The small input buffer: a ring of 64 bytes, which holds one less.
constexpr std::size_t input_size = 63;

using Settings = std::map<std::string, long>;

// Each setting the adapter keeps, and its range; "sad" goes with "++addr".
struct SettingRange {
    const char* name;
    long low;
    long high;
};
const SettingRange setting_ranges[] = {
    {"mode", 0, 1},
    {"auto", 0, 1},
    {"eoi", 0, 1},
    {"eos", 0, 3},
    {"eot_enable", 0, 1},
    {"eot_char", 0, 255},
    {"read_tmo_ms", 1, 3000},
};

// As it comes from the box: the host sets what it needs.
Settings factory_settings(const AdapterModes& modes) {
    Settings s{{"mode", modes.device_mode ? 0 : 1},
               {"addr", 10},
               {"sad", 0},
               {"auto", 0},
               {"eoi", 1},
               {"eos", 0},
               {"eot_enable", 0},
               {"eot_char", 0},
               {"read_tmo_ms", 3000}};
    if (modes.no_end_mark) {
        s.erase("eot_enable");
        s.erase("eot_char");
    }
    return s;
}

const char* version_text(Family family) {
    switch (family) {
    case Family::prologix: return "Prologix GPIB-USB Controller version 6.107 (test fake)";
    case Family::ar488: return "AR488 GPIB controller, ver. 0.51.18, 20/02/2023 (test fake)";
    case Family::other: break;
    }
    return "GPIB adapter (test fake) version 6.0";
}

// What outlives a connection or a restart: the EEPROM, and the log.
class Memory {
public:
    Memory(const AdapterModes& modes, const std::string& log_path)
        : m_saved(factory_settings(modes)) {
        if (!log_path.empty() && !(m_log = std::fopen(log_path.c_str(), "w"))) {
            std::perror(("orvanel-fake-instrument: " + log_path).c_str());
            std::exit(2);
        }
    }
    Settings saved() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_saved;
    }
    // One write of the EEPROM.
    void save(const Settings& settings, const std::string& why) {
        int writes = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_saved = settings;
            writes = ++m_writes;
        }
        log("EEPROM write " + std::to_string(writes) + ": " + why);
    }
    void log(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_log) {
            std::fprintf(m_log, "%s\n", line.c_str());
            std::fflush(m_log);
        }
    }

private:
    std::mutex m_mutex;
    Settings m_saved;
    int m_writes = 0;
    std::FILE* m_log = nullptr;
};

class Adapter {
public:
    using Send = std::function<bool(const std::string&)>;
    // The bytes that arrive within the next milliseconds.
    using More = std::function<std::string(long ms)>;
    Adapter(Bus& bus, Fault fault, const AdapterModes& modes, Memory& memory, Send send, More more)
        : m_bus(bus), m_fault(fault), m_modes(modes), m_memory(memory), m_send(std::move(send)),
          m_more(std::move(more)), m_settings(memory.saved()) {}
    ~Adapter() { release(); }
    // The bytes from the host; false once the connection is to end.
    bool feed(const char* bytes, std::size_t size);
    // The device at the adapter's address goes offline; the next use opens it again.
    void release();
    // As after a power-up: the settings from the EEPROM, saving on.
    void restart();

private:
    bool line_ended();
    bool command(const std::string& line);
    bool data(const std::string& bytes);
    bool read(const std::string& until);
    bool address(const std::string& argument);
    bool save_settings(const std::string& argument);
    void changed(const std::string& line);
    bool reply(const std::string& text) { return m_send(text + "\r\n"); }
    int device();

    Bus& m_bus;
    Fault m_fault;
    AdapterModes m_modes;
    Memory& m_memory;
    Send m_send;
    More m_more;
    Settings m_settings;
    bool m_saving = true; // the Prologix kind saves every change while this is on
    bool m_stall = false; // the last command stalls the input
    bool m_late = false;  // the next read ends empty (late-answer)
    std::string m_line;
    bool m_escaped = false; // the byte before was an unescaped ESC
    std::size_t m_unescaped_plus = 0;
    int m_ud = -1;
    long m_ud_pad = -1;
};

bool Adapter::feed(const char* bytes, std::size_t size) {
    std::string input(bytes, size);
    std::size_t i = 0;
    while (i < input.size()) {
        const char c = input[i++];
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
            if (m_stall) {
                // What follows waits in the input buffer meanwhile, and what does not fit is lost.
                m_stall = false;
                std::string waiting = input.substr(i) + m_more(mode_stall_ms);
                if (waiting.size() > input_size) {
                    m_memory.log("dropped " + std::to_string(waiting.size() - input_size) +
                                 " bytes: more than the input buffer holds while ++mode ran");
                    waiting.resize(input_size);
                }
                input = waiting;
                i = 0;
            }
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
    m_memory.log(driver_kit::escape(line));
    return is_command ? command(line.substr(2)) : data(line);
}

void Adapter::release() {
    if (m_ud >= 0)
        m_bus.close(m_ud);
    m_ud = -1;
}

void Adapter::restart() {
    release();
    m_settings = m_memory.saved();
    m_saving = true;
    m_late = false;
    m_line.clear();
    m_escaped = false;
    m_unescaped_plus = 0;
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

// A change of a setting: saved at once by the Prologix kind while saving is on.
void Adapter::changed(const std::string& line) {
    if (m_modes.family == Family::prologix && m_saving)
        m_memory.save(m_settings, line + " while saving is on");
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
        return reply(version_text(m_modes.family));
    if (name == "addr")
        return address(argument);
    if (name == "savecfg")
        return save_settings(argument);
    if (name == "clr" || name == "ifc" || name == "loc" || name == "llo" || name == "rst")
        return true; // the analyzer model has no clear and no remote state
    for (const SettingRange& range : setting_ranges) {
        if (name != range.name || !m_settings.count(name))
            continue;
        if (argument.empty())
            return reply(std::to_string(m_settings.at(name)));
        char* end = nullptr;
        const long value = std::strtol(argument.c_str(), &end, 10);
        // A bad value is ignored, as the adapters do.
        if (end == argument.c_str() || *end || value < range.low || value > range.high)
            return true;
        m_settings[name] = value;
        changed("++" + line);
        // Switching the mode clears the bus: the adapter takes no input meanwhile.
        m_stall = m_modes.small_buffer && name == "mode";
        return true;
    }
    return reply("Unrecognized command");
}

// "++addr PAD [SAD]", the secondary address 96 to 126; the query answers both.
bool Adapter::address(const std::string& argument) {
    if (argument.empty()) {
        const long sad = m_settings["sad"];
        return reply(std::to_string(m_settings["addr"]) + (sad ? " " + std::to_string(sad) : ""));
    }
    char* end = nullptr;
    const long pad = std::strtol(argument.c_str(), &end, 10);
    long sad = 0;
    if (*end == ' ')
        sad = std::strtol(end + 1, &end, 10);
    if (*end || pad < 0 || pad > 30 || (sad != 0 && (sad < 96 || sad > 126)))
        return true;
    m_settings["addr"] = pad;
    m_settings["sad"] = sad;
    changed("++addr " + argument);
    return true;
}

// The Prologix kind switches its saving with "++savecfg 0|1" (kept in no EEPROM) and answers
// the query; the others save everything at once on "++savecfg" with any argument or none.
bool Adapter::save_settings(const std::string& argument) {
    if (m_modes.family != Family::prologix) {
        m_memory.save(m_settings, "++savecfg" + (argument.empty() ? "" : " " + argument));
        return true;
    }
    if (argument.empty())
        return reply(m_saving ? "1" : "0");
    if (argument == "0" || argument == "1")
        m_saving = argument == "1";
    return true;
}

bool Adapter::data(const std::string& bytes) {
    static const char* const terminators[] = {"\r\n", "\r", "\n", ""};
    const std::string message = bytes + terminators[m_settings["eos"]];
    m_bus.set_timeout(device(), m_settings["read_tmo_ms"]);
    m_bus.write(device(), message);
    m_late = m_fault == Fault::late_answer;
    return m_settings["auto"] ? read("eoi") : true;
}

// A read until EOI (no argument, or "eoi"), or until the given byte; at most the adapter's read
// time-out between bytes, then what came is sent as it is.
bool Adapter::read(const std::string& until) {
    if (m_fault == Fault::adapter_read_limit || m_late) {
        m_late = false;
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
        if (part.status & driver_kit::ERR)
            break;
        if (part.status & driver_kit::END) {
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
    const auto mark = m_settings.find("eot_enable");
    if (ended && mark != m_settings.end() && mark->second)
        message += static_cast<char>(m_settings.at("eot_char"));
    return message.empty() || m_send(message);
}

const char flood_text[] = "FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD FLOOD\r\n";

std::string flood_chunk() {
    std::string chunk;
    while (chunk.size() < 65536)
        chunk += flood_text;
    return chunk;
}

// What arrives on fd within ms, read when they have passed (the adapter was busy meanwhile).
std::string arriving(int fd, long ms) {
    sleep_ms(ms);
    std::string bytes;
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// While the adapter is starting it hears nothing; with the echo fault it sends every byte
// back at once, as a terminal with local echo does. False once the connection is to end.
bool take(Adapter& adapter, Memory& memory, Clock::time_point awake_at, bool echo,
          const Adapter::Send& send, const char* bytes, std::size_t size) {
    if (Clock::now() < awake_at) {
        memory.log("dropped " + std::to_string(size) + " bytes: the adapter is starting");
        return true;
    }
    if (echo && !send(std::string(bytes, size)))
        return false;
    return adapter.feed(bytes, size);
}

} // namespace

void start_prologix_tcp(const Options& options, Bus& bus) {
    int listener = listen_tcp(options.port < 0 ? 1234 : options.port);
    const Fault fault = options.fault;
    const AdapterModes modes = options.adapter;
    const std::string flood = fault == Fault::flood ? flood_chunk() : std::string();
    static Memory memory(modes, options.adapter_log);
    std::thread([=, &bus] {
        accept_forever(listener, [&bus, fault, modes, flood](int fd) {
            if (misbehave_on_connect(fd, fault, flood))
                return;
            const Adapter::Send send = [fd](const std::string& b) { return write_all(fd, b); };
            Adapter adapter(bus, fault, modes, memory, send,
                            [fd](long ms) { return arriving(fd, ms); });
            auto awake_at = Clock::now();
            if (modes.deaf_after_open) {
                awake_at += std::chrono::milliseconds(deaf_ms);
                memory.log("a connection: the adapter restarts, deaf for 1.5 s");
            }
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || !take(adapter, memory, awake_at, fault == Fault::echo, send, buffer,
                                    static_cast<std::size_t>(n)))
                    return;
            }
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
    // Raw: the line discipline passes every byte; and HUPCL, as a USB serial port comes. The
    // terminal keeps this while the fake holds its master side, whoever opens and closes the port.
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        std::perror(("orvanel-fake-instrument: " + path).c_str());
        std::exit(2);
    }
    cfmakeraw(&raw);
    raw.c_cflag |= HUPCL;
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
    const AdapterModes modes = options.adapter;
    static Memory memory(modes, options.adapter_log);
    std::thread([=, &bus] {
        if (misbehave_on_connect(master, fault, fault == Fault::flood ? flood_chunk() : ""))
            return;
        const Adapter::Send send = [master](const std::string& b) {
            return b.empty() || write(master, b.data(), b.size()) == static_cast<ssize_t>(b.size());
        };
        Adapter adapter(bus, fault, modes, memory, send,
                        [master](long ms) { return arriving(master, ms); });
        // DTR is down until a host first opens the port; a close drops it only with HUPCL set.
        bool open = false;
        bool dtr_down = true;
        auto awake_at = Clock::now();
        char buffer[4096];
        for (;;) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                if (!open && modes.deaf_after_open && dtr_down) {
                    adapter.restart();
                    awake_at = Clock::now() + std::chrono::milliseconds(deaf_ms);
                    memory.log(
                        "the port opened and DTR rose: the adapter restarts, deaf for 1.5 s");
                }
                open = true;
                if (!take(adapter, memory, awake_at, fault == Fault::echo, send, buffer,
                          static_cast<std::size_t>(n)))
                    break;
                continue;
            }
            // No host has the port open: the adapter keeps its settings, the device goes
            // offline, as when a host closes the port after its last call.
            if (n < 0 && errno == EIO) {
                if (open) {
                    termios t{};
                    dtr_down = tcgetattr(master, &t) != 0 || (t.c_cflag & HUPCL);
                    memory.log(dtr_down ? "the port closed with HUPCL set: DTR dropped"
                                        : "the port closed with HUPCL clear: DTR stays up");
                }
                open = false;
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
