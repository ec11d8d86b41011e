// Every back end against the fake instruments, through the drivers' frame as the program calls
// it: a read gives at most its count and keeps the rest, ends at END; and a table of faults,
// none of which makes a call wait past its time-out code or write past its count.
#include "tests/bridge_fake.h"
#include "tests/bridge_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace bridge_test;
using driver_kit::CMPL;
using driver_kit::END;
using driver_kit::ERR;
using driver_kit::Frame;
using driver_kit::TIMO;

const char* const kinds[] = {"vxi11-gateway", "vxi11-instrument", "prologix-tcp", "prologix-pty",
                             "scpi"};

struct Read {
    int status;
    std::string bytes;
};

// A read into a buffer with guard bytes behind the count, which must stay untouched.
Read read(Frame& frame, int ud, long count) {
    std::string buffer(static_cast<std::size_t>(count) + 8, '#');
    const int status = frame.ibrd(ud, buffer.data(), count);
    EXPECT_EQ(buffer.substr(static_cast<std::size_t>(count)), "########") << "written past count";
    const int n = Frame::words().count;
    EXPECT_LE(n, count);
    return {status, buffer.substr(0, static_cast<std::size_t>(std::max(n, 0)))};
}

class EveryKind : public testing::TestWithParam<const char*> {};

TEST_P(EveryKind, AReadGivesItsCountAndKeepsTheRestUntilEnd) {
    FakeInstrument fake(GetParam());
    auto frame = bridge_frame(fake.settings());
    const int ud = frame->ibdev(0, 8, 0, 13, 1, 0);
    ASSERT_GE(ud, 32) << "ibdev failed";
    EXPECT_EQ(frame->ibwrt(ud, "*IDN?", 5), CMPL);
    EXPECT_EQ(Frame::words().count, 5);
    const Read whole = read(*frame, ud, 100);
    EXPECT_EQ(whole.status, CMPL | END);
    ASSERT_GT(whole.bytes.size(), 6u);

    EXPECT_EQ(frame->ibwrt(ud, "*IDN?", 5), CMPL);
    const Read head = read(*frame, ud, 4);
    EXPECT_EQ(head.status, CMPL) << "the count ends the read, not END";
    const Read tail = read(*frame, ud, 100);
    EXPECT_EQ(tail.status, CMPL | END);
    EXPECT_EQ(head.bytes + tail.bytes, whole.bytes);

    // An answer left unread is gone after the next command, as on the bus.
    EXPECT_EQ(frame->ibwrt(ud, "*IDN?", 5), CMPL);
    read(*frame, ud, 3);
    EXPECT_EQ(frame->ibwrt(ud, "*STB?", 5), CMPL);
    const Read status = read(*frame, ud, 10);
    EXPECT_EQ(status.status, CMPL | END);
    EXPECT_NE(status.bytes.find_first_of("0123456789"), std::string::npos) << status.bytes;
    EXPECT_EQ(status.bytes.find("IDN"), std::string::npos);

    EXPECT_EQ(frame->ibonl(ud, 0), CMPL);
    EXPECT_EQ(frame->ibonl(0, 0), CMPL);
    // Every click opens anew.
    const int again = frame->ibdev(0, 8, 0, 13, 1, 0);
    EXPECT_EQ(frame->ibwrt(again, "*IDN?", 5), CMPL);
    EXPECT_EQ(read(*frame, again, 100).bytes, whole.bytes);
    frame->ibonl(again, 0);
    frame->ibonl(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Bridge, EveryKind, testing::ValuesIn(kinds), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// What a fault does to the calls it hits. The time-out code 11 is 1 s, 13 is 10 s.
struct FaultCase {
    const char* kind;
    const char* fault;
    int tmo;
    bool opens;       // ibdev succeeds
    int write_status; // of "*IDN?", when it opens; unasked: see below
    int read_status;  // of a read of 100 after it
    double at_least;  // seconds the failing call takes at least
};

constexpr int done = CMPL;
// A connection lost is a system error (EDVR), whose status is ERR alone, as a board's driver can
// then say nothing of the board's state.
constexpr int lost = ERR;
constexpr int timed_out = ERR | TIMO | CMPL;
// Bytes sent unasked from the moment of connecting reach the first command's write or only its
// read, as they happen to come (a fake that waits for its turn on a busy machine sends late);
// once they flow, a command finds more than it may clear.
constexpr int unasked = -1;

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.kind << " " << c.fault; }

std::string fault_name(const testing::TestParamInfo<FaultCase>& info) {
    std::string name = std::string(info.param.kind) + "_" + info.param.fault;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, NoCallWaitsPastItsTimeoutAndTheFailureIsReported) {
    const FaultCase& c = GetParam();
    FakeInstrument fake(c.kind, c.fault);
    auto frame = bridge_frame(fake.settings(1));
    const double limit = std::chrono::duration<double>(driver_kit::timeout_of(c.tmo)).count();
    auto start = std::chrono::steady_clock::now();
    int ud = frame->ibdev(0, 8, 0, c.tmo, 1, 0);
    // The connect time-out of these settings is 1 s.
    EXPECT_LT(seconds_since(start), 1.5);
    if (!c.opens) {
        EXPECT_EQ(ud, -1);
        EXPECT_EQ(Frame::words().status & ERR, ERR);
        EXPECT_GE(seconds_since(start), c.at_least);
        return;
    }
    ASSERT_GE(ud, 32);
    start = std::chrono::steady_clock::now();
    const int written = frame->ibwrt(ud, "*IDN?", 5);
    const std::string write_failure = Frame::failure();
    if (c.write_status != unasked) {
        EXPECT_EQ(written, c.write_status) << write_failure;
    }
    EXPECT_LT(seconds_since(start), limit + 0.5);
    start = std::chrono::steady_clock::now();
    const Read r = read(*frame, ud, 100);
    const double took = seconds_since(start);
    if (c.write_status == unasked) {
        EXPECT_EQ(r.status & (ERR | TIMO), written & ERR) << "lost with its write, else read";
        int ended = written, commands = 1;
        std::string why = write_failure;
        while (!(ended & ERR) && commands < 20) {
            start = std::chrono::steady_clock::now();
            ended = frame->ibwrt(ud, "*IDN?", 5);
            why = Frame::failure();
            ++commands;
            EXPECT_LT(seconds_since(start), limit + 0.5);
            if (!(ended & ERR))
                read(*frame, ud, 100);
        }
        EXPECT_NE(why.find("more than 1 MiB waited"), std::string::npos) << why;
        EXPECT_EQ(ended, lost) << "no command's write of " << commands << " ended the connection";
        EXPECT_EQ(read(*frame, ud, 100).status, lost);
    } else {
        EXPECT_EQ(r.status, c.read_status) << Frame::failure();
    }
    if (written & ERR)
        EXPECT_LT(took, 0.5) << "a read on a connection its write lost";
    else
        EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, limit + 0.5);
    // The rest of a long answer comes with the next read, as on the bus.
    if (std::string(c.fault) == "long-reply") {
        const Read rest = read(*frame, ud, 100);
        EXPECT_EQ(rest.bytes.size(), 100u);
        EXPECT_EQ(rest.bytes.find_first_not_of('X'), std::string::npos) << rest.bytes;
    }
    // More than the next command's write may clear: that write ends the connection, and the
    // next connection gets its own answers, none of the earlier one's bytes.
    if (std::string(c.fault) == "huge-answer") {
        EXPECT_EQ(r.bytes.substr(0, 9), "SIMULATED");
        EXPECT_EQ(frame->ibwrt(ud, "*IDN?", 5), lost);
        EXPECT_NE(Frame::failure().find("more than 1 MiB waited before the command"),
                  std::string::npos)
            << Frame::failure();
        EXPECT_EQ(read(*frame, ud, 100).status, lost);
        frame->ibonl(ud, 0);
        const int again = frame->ibdev(0, 8, 0, c.tmo, 1, 0);
        EXPECT_EQ(frame->ibwrt(again, "*IDN?", 5), CMPL);
        const Read fresh = read(*frame, again, 100);
        EXPECT_EQ(fresh.status, CMPL | END);
        EXPECT_EQ(fresh.bytes.substr(0, 9), "SIMULATED");
        EXPECT_EQ(fresh.bytes.find('X'), std::string::npos) << fresh.bytes;
        ud = again;
    }
    // The device goes offline within its time-out too.
    start = std::chrono::steady_clock::now();
    frame->ibonl(ud, 0);
    frame->ibonl(0, 0);
    EXPECT_LT(seconds_since(start), limit + 0.5);
}

const FaultCase fault_cases[] = {
    {"vxi11-gateway", "refuse", 11, false, 0, 0, 0},
    {"vxi11-gateway", "silent", 11, false, 0, 0, 1.0},
    {"scpi", "silent", 11, true, done, timed_out, 1.0},
    // An adapter that never answers "++ver" is given up within the connect time-out.
    {"prologix-tcp", "silent", 11, false, 0, 0, 1.0},
    {"vxi11-gateway", "drop-mid-reply", 11, true, done, lost, 0},
    {"scpi", "drop-mid-reply", 11, true, done, lost, 0},
    {"prologix-tcp", "drop-mid-reply", 11, true, done, lost, 0},
    // The serial port hangs up: the adapter was pulled out in the middle of the answer.
    {"prologix-pty", "drop-mid-reply", 11, true, done, lost, 0},
    {"vxi11-gateway", "vxi11-timeout", 11, true, done, timed_out, 0.5},
    {"vxi11-instrument", "vxi11-io-error", 11, true, done, lost, 0},
    {"vxi11-gateway", "vxi11-invalid-link", 11, true, lost, lost, 0},
    {"vxi11-gateway", "long-reply", 11, true, done, done, 0},
    {"scpi", "long-reply", 11, true, done, done, 0},
    {"prologix-tcp", "long-reply", 11, true, done, done, 0},
    {"scpi", "huge-answer", 11, true, done, done, 0},
    // The adapter's 3 s limit, asked again until the call's 10 s are up.
    {"prologix-tcp", "adapter-read-limit", 13, true, done, timed_out, 10.0},
    {"vxi11-gateway", "huge-fragment", 11, true, done, lost, 0},
    {"vxi11-gateway", "wrong-xid", 11, true, done, timed_out, 1.0},
    {"vxi11-gateway", "endless-reply", 11, true, done, lost, 0},
    // Empty fragments are always ready: the read's deadline ends them, and the connection.
    {"vxi11-gateway", "empty-fragments", 11, true, done, lost, 1.0},
    {"vxi11-gateway", "junk-after-reply", 11, true, done, lost, 0},
    {"scpi", "endless-reply", 11, true, done, done, 0},
    {"prologix-tcp", "endless-reply", 11, true, done, done, 0},
    {"vxi11-gateway", "flood", 11, false, 0, 0, 0},
    // Bytes sent unasked, without end: a command's write finds more than it may clear and ends
    // the connection; an adapter's set-up fails on them.
    {"scpi", "flood", 11, true, unasked, unasked, 0},
    {"prologix-tcp", "flood", 11, false, 0, 0, 0},
    {"prologix-pty", "flood", 11, false, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Bridge, Faults, testing::ValuesIn(fault_cases), fault_name);

TEST(BridgeBackends, AConnectionThatCannotBeMadeFailsIbdevAndTheNextConnectsAgain) {
    int port = 0;
    {
        LoopbackPeer gone(nullptr);
        port = gone.port();
    }
    auto frame = bridge_frame("[board.0]\nresource = \"TCPIP0::127.0.0.1::" + std::to_string(port) +
                              "::SOCKET\"\n");
    EXPECT_EQ(frame->ibdev(0, 8, 0, 13, 1, 0), -1);
    EXPECT_EQ(Frame::words().status, lost);
    EXPECT_EQ(frame->ibwrt(-1, "IP", 2), lost) << "no such descriptor";
    // The same port serving now: the next ibdev connects.
    LoopbackPeer back(
        [](int fd) { send_text(fd, receive_until(fd, "\n") == "*IDN?\n" ? "X\n" : ""); }, port);
    const int ud = frame->ibdev(0, 8, 0, 13, 1, 0);
    ASSERT_GE(ud, 32);
    EXPECT_EQ(frame->ibwrt(ud, "*IDN?", 5), CMPL);
    EXPECT_EQ(read(*frame, ud, 10).bytes, "X\n");
    // Dropped by the peer: that call fails, and so does every later one until the next ibdev.
    EXPECT_EQ(read(*frame, ud, 10).status, lost);
    EXPECT_EQ(frame->ibwrt(ud, "*IDN?", 5), lost);
    const int next = frame->ibdev(0, 8, 0, 13, 1, 0);
    EXPECT_EQ(frame->ibwrt(next, "*IDN?", 5), CMPL);
    EXPECT_EQ(read(*frame, next, 10).bytes, "X\n");
}

// The settings choose the instrument's address whatever the program opens (here 5, where nobody
// is: the fakes' analyzer is at 8); a failed call's line in the failure log names the address.
TEST(BridgeBackends, TheSettingsChooseTheInstrumentsAddress) {
    struct Case {
        const char* kind;
        std::string from, to; // the fake's own settings, edited
        bool answers;         // the analyzer at 8 answers
    };
    const Case cases[] = {
        {"vxi11-gateway", "gpib0,8", "gpib0,8", true},
        {"vxi11-gateway", "gpib0,8::INSTR\"", "gpib0::INSTR\"\naddress = 8", true},
        {"vxi11-gateway", "gpib0,8", "gpib0", false},
        {"prologix-tcp", "\"\n", "\"\naddress = 8\n", true},
        {"prologix-pty", "\"\n", "\"\naddress = 8\n", true},
        {"prologix-tcp", "\"\n", "\"\n", false},
    };
    const auto log = std::filesystem::temp_directory_path() /
                     ("bridge_address_test-" + std::to_string(::getpid()) + ".log");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.to);
        FakeInstrument fake(c.kind);
        std::string settings = fake.settings();
        settings.replace(settings.find(c.from), c.from.size(), c.to);
        std::filesystem::remove(log);
        Frame frame(
            "bridge test",
            [&] {
                driver_kit::DriverSetup setup;
                setup.backend = std::make_unique<bridge::BridgeBackend>(
                    bridge::parse_settings(settings, "bridge.toml"), "bridge.toml");
                setup.failure_log = log.string();
                return setup;
            },
            [](const std::string&, const std::string& message) { ADD_FAILURE() << message; });
        // Time-out code 10: 300 ms for a read that nobody answers.
        const int ud = frame.ibdev(0, 5, 0, 10, 1, 0);
        ASSERT_GE(ud, 32);
        frame.ibwrt(ud, "*IDN?", 5);
        const Read r = read(frame, ud, 100);
        frame.ibonl(ud, 0);
        frame.ibonl(0, 0);
        if (c.answers) {
            EXPECT_EQ(r.status, CMPL | END);
            EXPECT_NE(r.bytes.find("SPECTRUM ANALYZER"), std::string::npos) << r.bytes;
            continue;
        }
        EXPECT_EQ(r.status & ERR, ERR);
        std::ifstream in(log);
        const std::string lines((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(lines.find("\tibrd(" + std::to_string(ud) + " 100)\t"), std::string::npos)
            << lines;
        EXPECT_NE(lines.find("(instrument address 5)\n"), std::string::npos) << lines;
    }
    std::filesystem::remove(log);
}

TEST(BridgeAdapter, DataBytesAreEscapedAndAnswersEndAtTheMark) {
    struct Case {
        std::string data, sent;
    };
    const Case cases[] = {{"*IDN?", "*IDN?"},
                          {"++addr 3", "\x1B+\x1B+addr 3"},
                          {"A\rB\nC\x1B", "A\x1B\rB\x1B\nC\x1B\x1B"},
                          {std::string("\0\xFF", 2), std::string("\0\xFF", 2)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(bridge::escape_for_adapter(reinterpret_cast<const unsigned char*>(c.data.data()),
                                             c.data.size()),
                  c.sent);
    }
    // The mark ends an answer and is dropped; a line feed is only data there.
    bridge::MessageReader reader(bridge::adapter_end_mark, false);
    reader.add("12\n34\xFF"
               "56",
               8);
    unsigned char out[8] = {};
    bool ended = false;
    EXPECT_EQ(reader.take(out, 3, ended), 3u);
    EXPECT_FALSE(ended);
    EXPECT_EQ(reader.take(out, 8, ended), 2u);
    EXPECT_TRUE(ended);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "34");
    EXPECT_EQ(reader.take(out, 8, ended), 2u);
    EXPECT_FALSE(ended);
}

} // namespace
