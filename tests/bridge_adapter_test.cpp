// The "++" adapter as adapters really behave, against the fake adapter's modes: the set-up's
// lines as the adapter took them (read from the fake's adapter log), an adapter that restarts
// when its port opens, one that echoes, one without the end mark, and one whose first read ends
// empty at its own limit.
#include "tests/bridge_fake.h"
#include "tests/bridge_peer.h"
#include "tests/support/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace bridge_test;
using driver_kit::CMPL;
using driver_kit::END;
using driver_kit::ERR;
using driver_kit::Frame;

// A file of the test's own in the temporary folder, gone with the object.
class TempFile {
public:
    explicit TempFile(const std::string& name, const std::string& text = "") {
        static int serial = 0;
        m_path = (std::filesystem::temp_directory_path() /
                  ("bridge_adapter_test-" + std::to_string(::getpid()) + "-" +
                   std::to_string(++serial) + "-" + name))
                     .string();
        if (!text.empty())
            std::ofstream(m_path) << text;
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(start, 0) == 0; }));
}

// The adapter's commands in the order it took them, without the log's quotes.
std::vector<std::string> commands_in(const std::vector<std::string>& log) {
    std::vector<std::string> commands;
    for (const std::string& line : log)
        if (line.rfind("\"++", 0) == 0 && line.size() >= 2)
            commands.push_back(line.substr(1, line.size() - 2));
    return commands;
}

// A command that sets something: one with an argument, but for the read.
bool sets(const std::string& command) {
    return command.find(' ') != std::string::npos && command.rfind("++read", 0) != 0;
}

std::vector<std::string> settings_sent(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(out), sets);
    return out;
}

// Waits, for at most `seconds`, until the log holds a line that starts so; the line or empty.
std::string await_line(const std::string& log, const std::string& start, double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < until) {
        for (const std::string& line : lines_of(log))
            if (line.rfind(start, 0) == 0)
                return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

struct Read {
    int status;
    std::string bytes;
    bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* out) { *out << std::hex << r.status << " " << r.bytes; }

Read read(Frame& frame, int ud, long count = 100) {
    std::string buffer(static_cast<std::size_t>(count), '#');
    const int status = frame.ibrd(ud, buffer.data(), count);
    return {status, buffer.substr(0, static_cast<std::size_t>(std::max(Frame::words().count, 0)))};
}

Read ask(Frame& frame, int ud, const std::string& query) {
    EXPECT_EQ(frame.ibwrt(ud, query.data(), static_cast<long>(query.size())), CMPL) << query;
    return read(frame, ud);
}

// One click's worth: opened, the identity asked and read, both offline.
void click(Frame& frame, const std::string& what) {
    SCOPED_TRACE(what);
    const int ud = frame.ibdev(0, 8, 0, 13, 1, 0);
    ASSERT_GE(ud, 32) << "ibdev failed";
    const Read identity = ask(frame, ud, "*IDN?");
    EXPECT_EQ(identity.status, CMPL | END);
    EXPECT_EQ(identity.bytes.rfind("SIMULATED", 0), 0u) << identity.bytes;
    EXPECT_EQ(frame.ibonl(ud, 0), CMPL);
    EXPECT_EQ(frame.ibonl(0, 0), CMPL);
}

TEST(BridgeAdapter, SetUpAsksEachSettingAndSetsOnlyWhatDiffersALineAtATime) {
    struct Case {
        const char* what;
        std::string modes;
        int sad;
        int eot;
        std::vector<std::string> sent; // every setting the bridge sends, in order
    };
    const std::vector<std::string> mark = {"++eos 3", "++eot_enable 1", "++eot_char 255"};
    auto with_mark = [&](std::vector<std::string> first) {
        first.insert(first.end(), mark.begin(), mark.end());
        return first;
    };
    const Case cases[] = {
        {"an adapter fresh from the box", "", 0, 1, with_mark({"++addr 8"})},
        {"no EOI, as the program asked", "", 0, 0, with_mark({"++addr 8", "++eoi 0"})},
        {"a secondary address", "", 0x60, 1, with_mark({"++addr 8 96"})},
        {"left in device mode, with a 64-byte input buffer", "device-mode,small-buffer", 0, 1,
         with_mark({"++mode 1", "++addr 8"})},
        {"one that saves every change while saving is on", "prologix", 0, 1,
         with_mark({"++savecfg 0", "++addr 8"})},
        {"one that saves on any ++savecfg", "ar488", 0, 1, with_mark({"++addr 8"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile log("adapter.log");
        std::vector<std::string> options = {"--adapter-log", log.path()};
        if (!c.modes.empty())
            options.insert(options.end(), {"--adapter", c.modes});
        FakeInstrument fake("prologix-tcp", "none", "", options);
        auto frame = bridge_frame(fake.settings(3));
        const int ud = frame->ibdev(0, 8, c.sad, 13, c.eot, 0);
        ASSERT_GE(ud, 32) << "ibdev failed";
        EXPECT_EQ(ask(*frame, ud, "*IDN?").status, CMPL | END);
        frame->ibonl(ud, 0);

        const std::vector<std::string> lines = lines_of(log.path());
        const std::vector<std::string> commands = commands_in(lines);
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front(), "++ver");
        EXPECT_EQ(settings_sent(commands), c.sent);
        // Each setting goes alone, and is asked again before anything else is sent.
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (sets(commands[i])) {
                EXPECT_TRUE(i + 1 < commands.size() &&
                            commands[i + 1] == commands[i].substr(0, commands[i].find(' ')))
                    << commands[i] << " is not followed by its query";
            }
        }
        EXPECT_EQ(count_starting(lines, "EEPROM"), 0u) << "the adapter's EEPROM was written";
        EXPECT_EQ(count_starting(lines, "dropped"), 0u) << "the adapter lost input";
    }
}

TEST(BridgeAdapter, WaitsForAnAdapterThatRestartsWhenItsPortOpens) {
    for (const char* kind : {"prologix-pty", "prologix-tcp"}) {
        SCOPED_TRACE(kind);
        const bool serial = std::string(kind) == "prologix-pty";
        TempFile log("adapter.log");
        FakeInstrument fake(
            kind, "none", "",
            {"--adapter", "ar488,deaf-after-open,small-buffer", "--adapter-log", log.path()});
        auto frame = bridge_frame(fake.settings(5));
        click(*frame, "the first click");
        std::size_t first_click = 0;
        if (serial) {
            // The port stays up after a close, so the next open does not restart the adapter.
            EXPECT_EQ(await_line(log.path(), "the port closed", 10),
                      "the port closed with HUPCL clear: DTR stays up");
            first_click = lines_of(log.path()).size();
        }
        click(*frame, "the second click");
        const std::vector<std::string> lines = lines_of(log.path());
        EXPECT_EQ(count_starting(lines, "the port opened and DTR rose") +
                      count_starting(lines, "a connection: the adapter restarts"),
                  serial ? 1u : 2u);
        EXPECT_GE(count_starting(lines, "dropped"), 1u) << "no \"++ver\" met the deaf adapter";
        EXPECT_EQ(count_starting(lines, "EEPROM"), 0u);
        if (serial) {
            // The adapter kept its settings: the second click sets nothing.
            const std::vector<std::string> second(lines.begin() + first_click, lines.end());
            EXPECT_EQ(settings_sent(commands_in(second)), std::vector<std::string>{});
        }
    }
}

TEST(BridgeAdapter, AnAdapterThatEchoesFailsIbdevAndSaysSo) {
    for (const char* kind : {"prologix-tcp", "prologix-pty"}) {
        SCOPED_TRACE(kind);
        FakeInstrument fake(kind, "echo");
        bridge::BridgeBackend backend(bridge::parse_settings(fake.settings(), "bridge.toml"),
                                      "bridge.toml");
        bridge::OpenFailure failure;
        const auto device =
            backend.open_device(driver_kit::DeviceAddress{0, 8, 0, 13, 1, 0},
                                driver_kit::Clock::now() + std::chrono::seconds(2), failure);
        EXPECT_FALSE(device);
        EXPECT_EQ(failure.failure, bridge::Failure::echoes) << failure.why;
        EXPECT_NE(failure.why.find("echoes"), std::string::npos) << failure.why;
        EXPECT_NE(failure.advice.find("echo off"), std::string::npos) << failure.advice;
        auto frame = bridge_frame(fake.settings());
        EXPECT_EQ(frame->ibdev(0, 8, 0, 13, 1, 0), -1);
    }
}

// The harmonics as the program reads them: the set-up ending in the query, the count, then one
// read of 100 for each answer the count gives.
std::vector<Read> harmonics_reads(Frame& frame) {
    const int ud = frame.ibdev(0, 8, 0, 13, 1, 0);
    EXPECT_GE(ud, 32) << "ibdev failed";
    for (const std::string& command : testing_support::harmonics_setup)
        frame.ibwrt(ud, command.data(), static_cast<long>(command.size()));
    std::vector<Read> reads = {read(frame, ud)};
    const int count = std::atoi(reads.front().bytes.c_str());
    // A read that did not end at its answer's end has said enough.
    for (int i = 0; i < count && i < 10 && reads.back().status == (CMPL | END); ++i)
        reads.push_back(read(frame, ud));
    frame.ibonl(ud, 0);
    return reads;
}

TEST(BridgeAdapter, WithoutTheEndMarkEachAnswerStillEndsOnItsOwn) {
    for (const char* terminator : {"eoi", "lf"}) {
        SCOPED_TRACE(terminator);
        TempFile scenario(
            "analyzer.toml",
            std::string("time = \"virtual\"\n") +
                (std::string(terminator) == "lf" ? "[model]\nterminator = \"lf\"\n" : ""));
        ::setenv("GPIB_SIM_SCENARIO", scenario.path().c_str(), 1);
        FakeInstrument with_mark("prologix-tcp");
        FakeInstrument without("prologix-tcp", "none", "", {"--adapter", "no-end-mark"});
        ::unsetenv("GPIB_SIM_SCENARIO");

        auto reference = bridge_frame(with_mark.settings());
        const std::vector<Read> expected = harmonics_reads(*reference);
        ASSERT_GE(expected.size(), 3u) << "the analyzer measured no harmonics";
        auto frame = bridge_frame(without.settings());
        EXPECT_EQ(harmonics_reads(*frame), expected);

        // What the set-up found, as the check tool shows it.
        bridge::BridgeBackend backend(bridge::parse_settings(without.settings(), "bridge.toml"),
                                      "bridge.toml");
        bridge::OpenFailure failure;
        auto device =
            backend.open_device(driver_kit::DeviceAddress{0, 8, 0, 13, 1, 0},
                                driver_kit::Clock::now() + std::chrono::seconds(2), failure);
        const auto* adapter = dynamic_cast<bridge::PrologixDevice*>(device.get());
        ASSERT_TRUE(adapter) << failure.why;
        EXPECT_FALSE(adapter->end_mark());
        EXPECT_EQ(adapter->answer_quiet(), std::chrono::milliseconds(750));
    }
}

// The adapter gives up after its own read limit with nothing; asked again, it reads the answer,
// all within the call's time-out.
TEST(BridgeAdapter, AReadIsAskedAgainAfterTheAdaptersOwnLimit) {
    FakeInstrument fake("prologix-tcp", "late-answer");
    auto frame = bridge_frame(fake.settings());
    const int ud = frame->ibdev(0, 8, 0, 13, 1, 0);
    ASSERT_GE(ud, 32);
    const auto start = std::chrono::steady_clock::now();
    const Read identity = ask(*frame, ud, "*IDN?");
    EXPECT_EQ(identity.status, CMPL | END);
    EXPECT_EQ(identity.bytes.rfind("SIMULATED", 0), 0u) << identity.bytes;
    // The adapter's first read ran its 3 s; the call's time-out is 10 s.
    EXPECT_GE(seconds_since(start), 3.0);
    EXPECT_LT(seconds_since(start), 10.5);
    frame->ibonl(ud, 0);
}

} // namespace
