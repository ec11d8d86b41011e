// What the bridge's devices put on the wire and how they take replies, against a scripted peer:
// VXI-11's END flag, termination character and reason bits, its I/O time-out, destroy_link, a
// reply that does not fit its call; the SCPI socket's line feed; and a lost connection, after
// which every call on that descriptor fails at once.
#include "tests/bridge_script.h"

#include <gtest/gtest.h>

namespace {

using namespace bridge_test;
using namespace std::chrono_literals;
using bridge::PrologixDevice;
using bridge::SocketDevice;
using driver_kit::DeviceAddress;
using driver_kit::END;
using driver_kit::ERR;
using driver_kit::Outcome;

constexpr std::uint32_t device_write = 11;
constexpr std::uint32_t device_read = 12;
constexpr std::uint32_t destroy_link = 23;

const unsigned char* bytes_of(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::vector<Vxi11Call> calls_of(const Vxi11Script& script, std::uint32_t procedure) {
    std::vector<Vxi11Call> out;
    for (const Vxi11Call& c : script.calls)
        if (c.procedure == procedure)
            out.push_back(c);
    return out;
}

// device_write's arguments: link, io_timeout, lock_timeout, flags, data.
constexpr std::size_t write_flags = 12;
// device_read's: link, request size, io_timeout, lock_timeout, flags, term char.
constexpr std::size_t read_flags = 16;
constexpr std::size_t read_term_char = 20;

TEST(BridgeVxi11, EndGoesWithTheLastChunkOfAWriteWhenTheDescriptorSaysSo) {
    struct Case {
        int eot;
        std::size_t size;
        std::vector<std::uint32_t> flags; // of each device_write, in order
    };
    // The server takes 1024 bytes a call.
    const Case cases[] = {
        {1, 5, {8}},
        {0, 5, {0}},
        {1, 2500, {0, 0, 8}},
        {0, 2500, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("eot " + std::to_string(c.eot) + ", " + std::to_string(c.size) + " bytes");
        Vxi11Script script;
        script.max_receive = 1024;
        script.answer = [](const Vxi11Call& call) -> std::optional<std::string> {
            if (call.procedure != device_write)
                return std::nullopt;
            return words({0, word_at(call.args, 16)}); // all of its data taken
        };
        auto device = linked_device(std::make_unique<ScriptedPeer>(), script,
                                    DeviceAddress{0, 8, 0, 13, c.eot, 0});
        const std::string data(c.size, 'w');
        const Outcome o =
            device->write(bytes_of(data), static_cast<long>(c.size), Clock::now() + 5s);
        EXPECT_EQ(o.status, 0) << o.failure;
        EXPECT_EQ(o.count, static_cast<long>(c.size));
        std::vector<std::uint32_t> flags;
        std::string sent;
        for (const Vxi11Call& w : calls_of(script, device_write)) {
            flags.push_back(word_at(w.args, write_flags));
            sent += w.args.substr(20, word_at(w.args, 16));
        }
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(sent, data);
    }
}

TEST(BridgeVxi11, AReadEndsAtEndOrTheTerminationCharacterAndNotAtTheCount) {
    struct Case {
        const char* name;
        int eos;              // the descriptor's end-of-string mode
        std::uint32_t reason; // of every device_read reply
        int status;           // of a read of 100
        long count;           // bytes it gives
        std::uint32_t flags;  // sent with device_read
        std::uint32_t term;   // the termination character sent
    };
    const Case cases[] = {
        {"END", 0, 4, END, 2, 0, 0},
        {"the termination character", 0x0400 | '\n', 2, END, 2, 0x80, '\n'},
        {"the count alone", 0, 1, 0, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vxi11Script script;
        script.answer = [&c](const Vxi11Call& call) -> std::optional<std::string> {
            if (call.procedure != device_read)
                return std::nullopt;
            // As much as asked for when only the count ends it.
            const std::size_t asked = word_at(call.args, 4);
            return words({0, c.reason}) + opaque(c.reason == 1 ? std::string(asked, '7') : "1\n");
        };
        auto device = linked_device(std::make_unique<ScriptedPeer>(), script,
                                    DeviceAddress{0, 8, 0, 13, 1, c.eos});
        unsigned char buffer[100];
        const Outcome o = device->read(buffer, 100, Clock::now() + 5s);
        EXPECT_EQ(o.status, c.status) << o.failure;
        EXPECT_EQ(o.count, c.count);
        const auto reads = calls_of(script, device_read);
        ASSERT_EQ(reads.size(), 1u) << "one device_read answers it";
        EXPECT_EQ(word_at(reads[0].args, read_flags), c.flags);
        EXPECT_EQ(word_at(reads[0].args, read_term_char), c.term);
    }
}

// The server's own I/O time-out lies inside the call's, so that its answer comes in time.
TEST(BridgeVxi11, TheIoTimeoutSentLeavesAMarginInsideTheCallsTime) {
    Vxi11Script script;
    script.answer = [](const Vxi11Call& call) -> std::optional<std::string> {
        if (call.procedure == device_write)
            return words({0, word_at(call.args, 16)});
        if (call.procedure == device_read)
            return words({0, 4}) + opaque("1\n");
        return std::nullopt;
    };
    auto device =
        linked_device(std::make_unique<ScriptedPeer>(), script, DeviceAddress{0, 8, 0, 13, 1, 0});
    unsigned char buffer[10];
    device->write(bytes_of("*IDN?"), 5, Clock::now() + 10s);
    device->read(buffer, 10, Clock::now() + 10s);
    const std::uint32_t write_timeout = word_at(calls_of(script, device_write).at(0).args, 4);
    const std::uint32_t read_timeout = word_at(calls_of(script, device_read).at(0).args, 8);
    // 10 s less its margin (a twentieth, at most half a second); the lower bound is far below
    // what any machine's delay before the call could take off.
    for (std::uint32_t ms : {write_timeout, read_timeout}) {
        EXPECT_LE(ms, 9500u);
        EXPECT_GE(ms, 5000u);
    }
}

TEST(BridgeVxi11, RepliesThatDoNotFitTheirCallEndTheConnection) {
    struct Case {
        const char* name;
        std::uint32_t procedure;
        std::string results;
        const char* said;
    };
    const Case cases[] = {
        {"device_write taking more than it was sent", device_write, words({0, 6}),
         "a device_write reply that does not fit the call"},
        {"device_write with bytes after its fields", device_write, words({0, 5, 0}),
         "the device_write reply holds 4 bytes more than its fields"},
        {"device_read with 60 KB after its data", device_read,
         words({0, 4}) + opaque("1\n") + std::string(61440, 'J'),
         "the device_read reply holds 61440 bytes more than its fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vxi11Script script;
        script.answer = [&c](const Vxi11Call& call) -> std::optional<std::string> {
            if (call.procedure == c.procedure)
                return c.results;
            if (call.procedure == device_write)
                return words({0, word_at(call.args, 16)});
            return std::nullopt;
        };
        auto device = linked_device(std::make_unique<ScriptedPeer>(), script,
                                    DeviceAddress{0, 8, 0, 13, 1, 0});
        unsigned char buffer[100];
        const Outcome written = device->write(bytes_of("*IDN?"), 5, Clock::now() + 5s);
        const Outcome o =
            c.procedure == device_write ? written : device->read(buffer, 100, Clock::now() + 5s);
        EXPECT_EQ(o.status, ERR);
        EXPECT_NE(o.failure.find(c.said), std::string::npos) << o.failure;
        EXPECT_NE(o.failure.find("connection is lost"), std::string::npos) << o.failure;
        const std::size_t calls = script.calls.size();
        EXPECT_TRUE(device->write(bytes_of("*IDN?"), 5, Clock::now() + 5s).status & ERR);
        EXPECT_EQ(script.calls.size(), calls) << "a call on a lost connection";
    }
}

TEST(BridgeVxi11, GoingOfflineDestroysTheLink) {
    Vxi11Script script;
    script.link = 0x1234;
    script.answer = [](const Vxi11Call& call) -> std::optional<std::string> {
        if (call.procedure == destroy_link)
            return words({0});
        return std::nullopt;
    };
    auto device =
        linked_device(std::make_unique<ScriptedPeer>(), script, DeviceAddress{0, 8, 0, 13, 1, 0});
    device->close(Clock::now() + 5s);
    const auto destroyed = calls_of(script, destroy_link);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(word_at(destroyed[0].args, 0), 0x1234u);
}

// After a connection is lost in a call, every later call on that descriptor fails at once, with
// nothing sent: the next ibdev connects again.
TEST(BridgeDevices, ALostConnectionFailsEveryLaterCallAtOnce) {
    for (const char* kind : {"VXI-11", "SCPI socket", "\"++\" adapter"}) {
        SCOPED_TRACE(kind);
        auto owned = std::make_unique<ScriptedPeer>();
        ScriptedPeer& peer = *owned;
        Vxi11Script script;
        std::unique_ptr<driver_kit::Device> device;
        if (std::string(kind) == "VXI-11")
            device = linked_device(std::move(owned), script, DeviceAddress{0, 8, 0, 13, 1, 0});
        else if (std::string(kind) == "SCPI socket")
            device = std::make_unique<SocketDevice>(std::move(owned));
        else
            device = std::make_unique<PrologixDevice>(std::move(owned), 3000ms);
        peer.then = ScriptedPeer::Then::closed;
        unsigned char buffer[10];
        const Outcome lost = device->read(buffer, 10, Clock::now() + 5s);
        EXPECT_EQ(lost.status, ERR) << lost.failure;
        const std::string written = peer.written;
        const int reads = peer.reads;
        const auto start = Clock::now();
        EXPECT_EQ(device->write(bytes_of("*IDN?"), 5, Clock::now() + 5s).status, ERR);
        EXPECT_EQ(device->read(buffer, 10, Clock::now() + 5s).status, ERR);
        EXPECT_EQ(peer.written, written) << "a call went out on the lost connection";
        EXPECT_EQ(peer.reads, reads);
        EXPECT_LT(seconds_after(start), 1.0);
    }
}

TEST(BridgeSocket, ACommandEndsWithOneLineFeed) {
    const std::pair<std::string, std::string> cases[] = {
        {"*IDN?", "*IDN?\n"}, {"*IDN?\n", "*IDN?\n"}, {"", "\n"}, {"A\nB", "A\nB\n"}};
    for (const auto& [command, sent] : cases) {
        SCOPED_TRACE(command);
        auto owned = std::make_unique<ScriptedPeer>();
        ScriptedPeer& peer = *owned;
        SocketDevice device(std::move(owned));
        const Outcome o =
            device.write(bytes_of(command), static_cast<long>(command.size()), Clock::now() + 5s);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.count, static_cast<long>(command.size()));
        EXPECT_EQ(peer.written, sent);
    }
}

} // namespace
