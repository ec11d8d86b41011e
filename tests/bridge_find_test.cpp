// The check tool's --find on Linux's serial ports: the "++ver" probe (of pseudo-terminals here)
// and the listing of /dev/serial/by-id. The network between two namespaces is
// tests/lan/find.sh's.
#include "bridge/find.h"

#include "tests/bridge_fake.h"
#include "tests/bridge_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace bridge;
using namespace bridge::find;

// A pseudo-terminal as a serial port: the probe opens `path`; the test reads and writes at the
// master, and keeps a slave open so that the line never hangs up.
class Terminal {
public:
    Terminal() {
        char name[256];
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            ADD_FAILURE() << "no pseudo-terminal";
        path = name;
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
    }
    ~Terminal() {
        if (m_helper.joinable())
            m_helper.join();
        ::close(m_master);
        ::close(m_slave);
    }
    // Whatever the port was sent: read until a short quiet, which follows the probe's end.
    std::string sent() {
        if (m_helper.joinable())
            m_helper.join();
        std::string out = m_seen;
        char buffer[256];
        pollfd p{m_master, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    void say(const std::string& text) {
        ASSERT_EQ(::write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Answers `reply` once the port has been sent `question` (or gives up after 10 s).
    void answer(const std::string& question, const std::string& reply) {
        m_helper = std::thread([this, question, reply] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (m_seen.find(question) == std::string::npos &&
                   std::chrono::steady_clock::now() < until) {
                pollfd p{m_master, POLLIN, 0};
                char buffer[256];
                if (::poll(&p, 1, 100) > 0) {
                    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                    if (n > 0)
                        m_seen.append(buffer, static_cast<std::size_t>(n));
                }
            }
            say(reply);
        });
    }
    // Once sent `question`, sends `line` over and over until stop() (or 10 s): a terminal
    // server that echoes in a loop.
    void repeat(const std::string& question, const std::string& line) {
        m_helper = std::thread([this, question, line] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            char buffer[256];
            while (m_seen.find(question) == std::string::npos &&
                   std::chrono::steady_clock::now() < until) {
                pollfd p{m_master, POLLIN, 0};
                const ssize_t n =
                    ::poll(&p, 1, 100) > 0 ? ::read(m_master, buffer, sizeof buffer) : 0;
                if (n > 0)
                    m_seen.append(buffer, static_cast<std::size_t>(n));
            }
            // Many lines a write, so that the port is never empty for its reader; a full port
            // holds no write up, so that stop() ends the loop.
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
            std::string lines;
            while (lines.size() < 4096)
                lines += line;
            while (!m_stop && std::chrono::steady_clock::now() < until)
                if (::write(m_master, lines.data(), lines.size()) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    void stop() { m_stop = true; }
    int slave() const { return m_slave; }
    std::string path;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_helper;
};

// Short windows where nothing is to come, so that no case waits long; an answer ends the wait
// at once, however long the window.
Timing quick() {
    Timing t;
    t.settle = std::chrono::milliseconds(100);
    t.answer = std::chrono::milliseconds(300);
    return t;
}

TEST(FindProbe, WritesOnlyTheQuestionAndMarksOnlyAVersionLine) {
    struct Case {
        const char* what;
        std::function<void(Terminal&)> port;
        Probe::State state;
        std::string answer;
    };
    const Case cases[] = {
        {"an adapter", [](Terminal& t) { t.answer("++ver\n", "Test adapter version 1.2\r\n"); },
         Probe::State::answered, "Test adapter version 1.2"},
        {"nothing there", [](Terminal&) {}, Probe::State::silent, ""},
        {"a port that echoes", [](Terminal& t) { t.answer("++ver\n", "++ver\r\n"); },
         Probe::State::silent, ""},
        {"a device that quotes the question back",
         [](Terminal& t) { t.answer("++ver\n", "echo:Unknown command: \"++ver\"\n"); },
         Probe::State::silent, ""},
        {"text without a line end", [](Terminal& t) { t.answer("++ver\n", "garbage"); },
         Probe::State::silent, ""},
        // What it says while it starts is let pass; the answer to the question counts.
        {"an adapter that greets first",
         [](Terminal& t) {
             t.say("Booting...\r\n");
             t.answer("++ver\n", "Test adapter version 1.2\n");
         },
         Probe::State::answered, "Test adapter version 1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Terminal t;
        c.port(t);
        Timing timing = quick();
        if (c.state == Probe::State::answered)
            timing.answer = std::chrono::seconds(10);
        const Probe p = probe(t.path, timing);
        EXPECT_EQ(p.state, c.state) << p.why;
        EXPECT_EQ(p.answer, c.answer);
        EXPECT_EQ(t.sent(), "++ver\n");
    }
}

// Echoes that never stop are no answer, and the probe ends by its own time however long they
// go on.
TEST(FindProbe, EndsByItsTimeWhileAPortEchoesForEver) {
    Terminal t;
    t.repeat("++ver\n", "++ver\r\n");
    const auto start = std::chrono::steady_clock::now();
    const Probe p = probe(t.path, quick());
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.stop();
    EXPECT_EQ(p.state, Probe::State::silent) << p.why;
    // Its settle and answer windows are 0.4 s; the echoes go on for 10 s.
    EXPECT_LT(took, 5.0);
}

TEST(FindProbe, LeavesAPortThatAnotherProgramHoldsAlone) {
    Terminal t;
    const int other = ::open(t.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const Probe p = probe(t.path, quick());
    EXPECT_EQ(p.state, Probe::State::busy);
    EXPECT_EQ(t.sent(), "");
    ::close(other);
}

TEST(FindProbe, PutsThePortsLineSettingsBack) {
    Terminal t;
    termios before{};
    ::tcgetattr(t.slave(), &before);
    before.c_lflag |= ICANON | ECHO;
    ::cfsetispeed(&before, B9600);
    ::cfsetospeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(t.slave(), TCSANOW, &before), 0);
    probe(t.path, quick());
    termios after{};
    ::tcgetattr(t.slave(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetospeed(&after), B9600);
}

TEST(FindProbe, TheFakeAdapterAnswers) {
    bridge_test::FakeInstrument fake("prologix-pty");
    Timing timing = quick();
    timing.answer = std::chrono::seconds(10);
    const Probe p = probe(fake.ready(), timing);
    EXPECT_EQ(p.state, Probe::State::answered) << p.why;
    EXPECT_EQ(p.answer, "GPIB adapter (test fake) version 6.0");
}

// A port mapper on loopback (the test's own namespace) that answers the first GETPORT it is
// asked 3000 times, each answer from another address of 127/8 (every one of them the
// machine's): a flood of servers, as a hostile or broken network may send.
class FloodingPortMapper {
public:
    FloodingPortMapper() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(111);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ADD_FAILURE() << "no port 111";
        m_thread = std::thread([this] {
            char call[512];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            pollfd p{m_fd, POLLIN, 0};
            while (!m_stop && ::poll(&p, 1, 50) == 0) {
            }
            if (m_stop || ::recvfrom(m_fd, call, sizeof call, 0, reinterpret_cast<sockaddr*>(&from),
                                     &size) < 4)
                return;
            std::string reply(call, 4); // its xid
            reply += std::string("\0\0\0\1"
                                 "\0\0\0\0"
                                 "\0\0\0\0\0\0\0\0"
                                 "\0\0\0\0"
                                 "\0\0\x04\0",
                                 24);
            for (std::uint32_t host = 2; !m_stop && host < 3002; ++host) {
                const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in self{};
                self.sin_family = AF_INET;
                self.sin_addr.s_addr = htonl(0x7F000000 | host);
                ::bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self);
                ::sendto(s, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         sizeof from);
                ::close(s);
            }
        });
    }
    ~FloodingPortMapper() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(FindNetwork, AFloodOfAnswersEndsOnTimeAndIsListedInPart) {
    FloodingPortMapper flood;
    // Loopback stands for a network here: its own address is where the "broadcast" goes.
    const Interface lo{"lo", 0x7F000001, 0xFF000000, 0x7F000001, false};
    Timing timing;
    timing.network = std::chrono::seconds(5);
    const auto start = std::chrono::steady_clock::now();
    const Report report = search_network({lo}, timing);
    // Its time, with a wide margin for a loaded machine: never without end.
    EXPECT_LT(bridge_test::seconds_since(start), 5.0 + 20);
    EXPECT_LE(report.found.size(), 256u);
    EXPECT_GE(report.found.size(), 1u);
    EXPECT_NE(std::find_if(report.problems.begin(), report.problems.end(),
                           [](const std::string& p) {
                               return p.find("the first 256 are listed") != std::string::npos;
                           }),
              report.problems.end());
}

// A folder of the test's own, removed at the end.
struct Folder {
    Folder()
        : path(fs::temp_directory_path() / ("bridge_find_test-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

TEST(FindSerial, ListsTheLinksWithTheirDevicesAndUsbIds) {
    Folder f;
    const fs::path by_id = f.path / "by-id", tty = f.path / "class-tty";
    const fs::path usb = f.path / "devices" / "usb1" / "1-2";
    fs::create_directories(by_id);
    fs::create_directories(usb / "1-2:1.0" / "ttyUSB0");
    fs::create_directories(tty);
    fs::create_directories(f.path / "dev");
    std::ofstream(f.path / "dev" / "ttyUSB0");
    std::ofstream(f.path / "dev" / "ttyACM0");
    for (auto [file, text] : {std::pair{"idVendor", "0403"},
                              {"idProduct", "6001"},
                              {"manufacturer", "FTDI"},
                              {"product", "FT232R USB UART"}})
        std::ofstream(usb / file) << text << "\n";
    fs::create_directory_symlink(usb / "1-2:1.0" / "ttyUSB0", tty / "ttyUSB0");
    fs::create_directory_symlink(usb / "1-2:1.0", usb / "1-2:1.0" / "ttyUSB0" / "device");
    fs::create_symlink(f.path / "dev" / "ttyUSB0", by_id / "usb-FTDI_FT232R-if00-port0");
    fs::create_symlink(f.path / "dev" / "ttyACM0", by_id / "usb-Arduino_Uno-if00");
    fs::create_symlink(f.path / "dev" / "gone", by_id / "usb-Unplugged-if00");

    const std::vector<SerialPort> ports = serial_ports_in(by_id, tty);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, (by_id / "usb-Arduino_Uno-if00").string());
    EXPECT_EQ(ports[0].device, (f.path / "dev" / "ttyACM0").string());
    EXPECT_EQ(ports[0].description, "");
    EXPECT_EQ(ports[1].name, (by_id / "usb-FTDI_FT232R-if00-port0").string());
    EXPECT_EQ(ports[1].description, "USB 0403:6001 FTDI FT232R USB UART");
}

TEST(FindSerial, OffersALineOnlyForAPortThatAnswered) {
    Terminal adapter;
    adapter.answer("++ver\n", "Test adapter version 1.2\n");
    Timing timing = quick();
    timing.answer = std::chrono::seconds(10);
    const std::string gone = "/dev/serial/by-id/usb-Unplugged-if00";
    std::vector<Found> found = search_serial(
        {{adapter.path, adapter.path, "USB 0403:6001", ""}, {gone, "/dev/ttyX", "", ""}}, timing);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].heading, "Serial port " + adapter.path +
                                    " (USB 0403:6001): answered \"++ver\" with \"Test adapter "
                                    "version 1.2\"");
    ASSERT_EQ(found[0].lines.size(), 1u);
    EXPECT_EQ(found[0].lines[0].resource, "PROLOGIX::" + adapter.path);
    EXPECT_EQ(found[1].heading,
              "Serial port " + gone + " (/dev/ttyX): cannot be asked: No such file or directory");
    EXPECT_TRUE(found[1].lines.empty());
}

} // namespace
