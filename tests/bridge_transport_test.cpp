// The platform seam on loopback: connections refused and timed out within their deadline,
// reads bounded by theirs, a closed connection told from a quiet one, and a pseudo-terminal as
// a serial port.
#include "bridge/transport.h"
#include "tests/bridge_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace bridge;
using namespace bridge_test;
using namespace std::chrono_literals;

TEST(BridgeTransport, RefusedAndHangingConnectionsEndByTheirDeadline) {
    int free_port = 0;
    {
        LoopbackPeer closed(nullptr);
        free_port = closed.port();
    }
    Connection refused = connect_tcp("127.0.0.1", free_port, Clock::now() + 5s);
    EXPECT_FALSE(refused.stream);
    EXPECT_EQ(refused.failure, Failure::refused) << refused.why;

    // A listener that never accepts, with its queue filled: the handshake is never answered.
    LoopbackPeer full(nullptr, 0, 0);
    std::vector<Connection> fillers;
    for (int i = 0; i < 4; ++i)
        fillers.push_back(connect_tcp("127.0.0.1", full.port(), Clock::now() + 200ms));
    const auto start = Clock::now();
    Connection hanging = connect_tcp("127.0.0.1", full.port(), start + 300ms);
    EXPECT_FALSE(hanging.stream);
    EXPECT_EQ(hanging.failure, Failure::timed_out) << hanging.why;
    EXPECT_GE(seconds_since(start), 0.3);
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST(BridgeTransport, ReadsEndAtTheirDeadlineAndTellAClosedConnection) {
    LoopbackPeer peer([](int fd) {
        EXPECT_EQ(receive(fd, 5), "*IDN?");
        send_text(fd, "ANSWER");
        receive(fd, 1, 2000); // then silence until the client goes
    });
    Connection c = connect_tcp("127.0.0.1", peer.port(), Clock::now() + 5s);
    ASSERT_TRUE(c.stream) << c.why;
    std::string why;
    ASSERT_EQ(c.stream->write_all("*IDN?", 5, Clock::now() + 5s, why), Io::ok);
    char buffer[4];
    std::size_t got = 0;
    ASSERT_EQ(c.stream->read_some(buffer, 4, Clock::now() + 5s, got, why), Io::ok);
    EXPECT_EQ(std::string(buffer, got), "ANSW") << "no more than asked for";
    ASSERT_EQ(c.stream->read_some(buffer, 4, Clock::now() + 5s, got, why), Io::ok);
    EXPECT_EQ(std::string(buffer, got), "ER");
    const auto start = Clock::now();
    EXPECT_EQ(c.stream->read_some(buffer, 4, start + 200ms, got, why), Io::timed_out);
    EXPECT_GE(seconds_since(start), 0.2);
    EXPECT_EQ(got, 0u);
    c.stream->write_all("x", 1, Clock::now() + 1s, why);
    EXPECT_EQ(c.stream->read_some(buffer, 4, Clock::now() + 5s, got, why), Io::closed) << why;
}

TEST(BridgeTransport, APseudoTerminalServesAsASerialPort) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // As a USB serial port comes: a close drops DTR.
    termios t{};
    const int port = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    ASSERT_EQ(::tcgetattr(port, &t), 0);
    t.c_cflag |= HUPCL;
    ASSERT_EQ(::tcsetattr(port, TCSANOW, &t), 0);
    ::close(port);
    Connection c = open_serial(slave, Clock::now() + 1s);
    ASSERT_TRUE(c.stream) << c.why;
    std::string why;
    // Raw: CR and LF pass unchanged both ways, and nothing echoes.
    ASSERT_EQ(c.stream->write_all("++addr 8\r\n", 10, Clock::now() + 1s, why), Io::ok);
    char buffer[32];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "++addr 8\r\n");
    ASSERT_EQ(::write(master, "1\r\n", 3), 3);
    std::size_t got = 0;
    ASSERT_EQ(c.stream->read_some(buffer, sizeof buffer, Clock::now() + 1s, got, why), Io::ok);
    EXPECT_EQ(std::string(buffer, got), "1\r\n");
    // The close leaves DTR up, so that the next open does not restart an Arduino-based adapter.
    ASSERT_EQ(::tcgetattr(master, &t), 0);
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    ::close(master);

    // Pulled out in the middle of an answer: the port hangs up, which ends the read at once,
    // long before its deadline; a quiet port is only quiet.
    const int unplugged = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(unplugged, 0);
    ASSERT_EQ(::grantpt(unplugged), 0);
    ASSERT_EQ(::unlockpt(unplugged), 0);
    Connection adapter = open_serial(::ptsname(unplugged), Clock::now() + 1s);
    ASSERT_TRUE(adapter.stream) << adapter.why;
    EXPECT_EQ(adapter.stream->read_some(buffer, sizeof buffer, Clock::now() + 50ms, got, why),
              Io::timed_out);
    ASSERT_EQ(::write(unplugged, "SIMUL", 5), 5);
    ::close(unplugged);
    const auto pulled = Clock::now();
    Io io = Io::ok;
    for (int i = 0; i < 3 && io == Io::ok; ++i)
        io = adapter.stream->read_some(buffer, sizeof buffer, pulled + 3s, got, why);
    EXPECT_EQ(io, Io::closed) << why;
    EXPECT_NE(why.find("hung up"), std::string::npos) << why;

    Connection missing = open_serial("/dev/no-such-adapter", Clock::now() + 1s);
    EXPECT_EQ(missing.failure, Failure::no_device) << missing.why;
    Connection not_serial = open_serial("/dev/null", Clock::now() + 1s);
    EXPECT_FALSE(not_serial.stream);
}

// A peer that keeps taking bytes as fast as they come does not stretch a write past its
// deadline: 4 GiB (of the zero page, which costs no memory) can go nowhere in 20 ms.
TEST(BridgeTransport, AWriteEndsAtItsDeadlineWhileThePeerKeepsTaking) {
    LoopbackPeer sink([](int fd) {
        char buffer[1 << 16];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    Connection c = connect_tcp("127.0.0.1", sink.port(), Clock::now() + 5s);
    ASSERT_TRUE(c.stream) << c.why;
    const std::size_t size = std::size_t{4} << 30;
    void* zeros = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    std::string why;
    const auto start = Clock::now();
    EXPECT_EQ(c.stream->write_all(zeros, size, start + 20ms, why), Io::timed_out) << why;
    EXPECT_LT(seconds_since(start), 2.0);
    ::munmap(zeros, size);
    c.stream.reset(); // the peer's thread ends with the connection
}

} // namespace
