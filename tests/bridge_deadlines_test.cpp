// Every device of the bridge against peers that never let a loop end by itself: data always
// ready (empty RPC fragments, replies to other calls, a byte at a time for ever). Each call ends
// by its deadline, and never calls the peer long past it. And what a command's write clears
// before it: the rest of an earlier answer, also while it is still coming, and no more than the
// drain may take, or the connection ends.
#include "tests/bridge_script.h"

#include <gtest/gtest.h>

namespace {

using namespace bridge_test;
using namespace std::chrono_literals;
using bridge::PrologixDevice;
using bridge::SocketDevice;
using driver_kit::DeviceAddress;
using driver_kit::ERR;
using driver_kit::Outcome;

const DeviceAddress analyzer{0, 8, 0, 13, 1, 0};

struct Endless {
    const char* name;
    // Makes the device over the peer and sets the peer up; `vxi11` answers the calls.
    std::function<std::unique_ptr<driver_kit::Device>(std::unique_ptr<ScriptedPeer>, Vxi11Script&)>
        make;
    bool write; // the call that meets the endless peer: a write, else a read
    long count;
};

// A peer that, from the call on, drips a byte a millisecond for ever.
void drip(ScriptedPeer& p, const std::string& byte) {
    p.then = ScriptedPeer::Then::endless;
    p.endless = byte;
    p.per_read = 1;
    p.pace = 1ms;
}

std::unique_ptr<driver_kit::Device>
vxi11(std::unique_ptr<ScriptedPeer> peer, Vxi11Script& script,
      std::function<std::optional<std::string>(ScriptedPeer&, const Vxi11Call&)> on_call) {
    ScriptedPeer* p = peer.get();
    script.answer = [p, on_call](const Vxi11Call& c) -> std::optional<std::string> {
        if (c.procedure == 10)
            return std::nullopt;
        return on_call(*p, c);
    };
    return linked_device(std::move(peer), script, analyzer);
}

const Endless endless_peers[] = {
    {"VXI-11: empty fragments without end, none the last",
     [](auto peer, Vxi11Script& s) {
         return vxi11(std::move(peer), s, [](ScriptedPeer& p, const Vxi11Call&) {
             p.then = ScriptedPeer::Then::endless;
             p.endless = std::string(4096, '\0');
             return std::nullopt;
         });
     },
     false, 100},
    {"VXI-11: a reply's fragment that drips in a byte at a time",
     [](auto peer, Vxi11Script& s) {
         return vxi11(std::move(peer), s, [](ScriptedPeer& p, const Vxi11Call&) {
             p.send(words({0x80000000u | 60000}));
             drip(p, "D");
             return std::nullopt;
         });
     },
     false, 100},
    {"VXI-11: replies to other calls without end",
     [](auto peer, Vxi11Script& s) {
         return vxi11(std::move(peer), s, [](ScriptedPeer& p, const Vxi11Call&) {
             p.then = ScriptedPeer::Then::endless;
             p.endless = rpc_reply(0xABCDEF, words({0, 4}) + opaque("1"));
             return std::nullopt;
         });
     },
     false, 100},
    {"VXI-11: device_read replies of a byte each, never the end",
     [](auto peer, Vxi11Script& s) {
         return vxi11(std::move(peer), s, [](ScriptedPeer& p, const Vxi11Call&) {
             p.pace = 1ms;
             return words({0, 0}) + opaque("x");
         });
     },
     false, 1000000},
    {"VXI-11: device_write replies that take nothing",
     [](auto peer, Vxi11Script& s) {
         return vxi11(std::move(peer), s, [](ScriptedPeer& p, const Vxi11Call&) {
             p.pace = 1ms;
             return words({0, 0});
         });
     },
     true, 5},
    {"SCPI socket: an answer that drips without its line feed",
     [](auto peer, Vxi11Script&) {
         drip(*peer, "a");
         return std::make_unique<SocketDevice>(std::move(peer));
     },
     false, 1000000},
    {"SCPI socket: bytes that drip before a command, for ever",
     [](auto peer, Vxi11Script&) {
         drip(*peer, "a");
         return std::make_unique<SocketDevice>(std::move(peer));
     },
     true, 5},
    {"\"++\" adapter: an answer that drips without its mark",
     [](auto peer, Vxi11Script&) {
         drip(*peer, "a");
         return std::make_unique<PrologixDevice>(std::move(peer), 3000ms);
     },
     false, 1000000},
    {"\"++\" adapter: bytes that drip before a command, for ever",
     [](auto peer, Vxi11Script&) {
         drip(*peer, "a");
         return std::make_unique<PrologixDevice>(std::move(peer), 3000ms);
     },
     true, 5},
};

TEST(BridgeDeadlines, EveryCallEndsByItsDeadlineWhateverThePeerKeepsSending) {
    for (const Endless& c : endless_peers) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<ScriptedPeer>();
        ScriptedPeer& peer = *owned;
        Vxi11Script script;
        auto device = c.make(std::move(owned), script);
        std::string buffer(static_cast<std::size_t>(c.count), '\0');
        const auto start = Clock::now();
        const auto deadline = start + 300ms;
        const Outcome o =
            c.write
                ? device->write(reinterpret_cast<const unsigned char*>("*IDN?"), 5, deadline)
                : device->read(reinterpret_cast<unsigned char*>(buffer.data()), c.count, deadline);
        EXPECT_FALSE(peer.overran) << "the call went on past its deadline";
        EXPECT_TRUE(o.status & ERR) << o.status;
        EXPECT_LE(o.count, c.count);
        // An upper bound with room for a loaded machine, never a speed.
        EXPECT_LT(seconds_after(start), 0.3 + 1.5);
    }
}

// Replies to other calls, then one cut off by the deadline in its middle: the connection is out
// of step and ends, and its reason still names what filled the wait.
TEST(BridgeDeadlines, ACallCutOffAfterRepliesToOtherCallsSaysWhatCame) {
    auto owned = std::make_unique<ScriptedPeer>();
    Vxi11Script script;
    auto device = vxi11(std::move(owned), script, [](ScriptedPeer& p, const Vxi11Call&) {
        for (int i = 0; i < 3; ++i)
            p.send(rpc_reply(0xABCDEF, words({0, 4}) + opaque("1")));
        p.send(words({0x80000000u | 1000}) + "abc");
        return std::nullopt;
    });
    std::string buffer(100, '\0');
    const Outcome o =
        device->read(reinterpret_cast<unsigned char*>(buffer.data()), 100, Clock::now() + 300ms);
    EXPECT_TRUE(o.status & ERR) << o.status;
    EXPECT_NE(o.failure.find("a reply to another call, none to this one"), std::string::npos)
        << o.failure;
    EXPECT_NE(o.failure.find("3 passed over"), std::string::npos) << o.failure;
}

// What waits before a command is cleared, up to the drain's limit; past it the command is not
// sent and the connection ends, so that no later read takes those bytes for its answer.
TEST(BridgeDrain, AWriteIsNeverAnsweredByAnEarlierAnswer) {
    struct Case {
        const char* name;
        bool adapter;
        std::size_t waiting;
        bool sent;
    };
    // The drain takes 1 MiB at most.
    const std::size_t limit = 1 << 20;
    const Case cases[] = {
        {"SCPI socket, as much as the drain takes", false, limit, true},
        {"SCPI socket, a byte more", false, limit + 1, false},
        {"\"++\" adapter, as much as the drain takes", true, limit, true},
        {"\"++\" adapter, a byte more", true, limit + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<ScriptedPeer>();
        ScriptedPeer& peer = *owned;
        peer.send(std::string(c.waiting, 'X'));
        peer.on_write = [](ScriptedPeer& p, const std::string& bytes) {
            if (bytes.find("*IDN?") != std::string::npos)
                p.send(std::string("NEW\n") + static_cast<char>(bridge::adapter_end_mark));
        };
        std::unique_ptr<driver_kit::Device> device;
        if (c.adapter)
            device = std::make_unique<PrologixDevice>(std::move(owned), 3000ms);
        else
            device = std::make_unique<SocketDevice>(std::move(owned));
        const Outcome written =
            device->write(reinterpret_cast<const unsigned char*>("*IDN?"), 5, Clock::now() + 5s);
        unsigned char answer[10] = {};
        const Outcome read = device->read(answer, 10, Clock::now() + 5s);
        if (c.sent) {
            EXPECT_EQ(written.status, 0) << written.failure;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), read.count).substr(0, 3), "NEW");
        } else {
            EXPECT_TRUE(written.status & ERR);
            EXPECT_NE(written.failure.find("more than 1 MiB waited before the command"),
                      std::string::npos)
                << written.failure;
            EXPECT_EQ(peer.written, "") << "the command went out";
            EXPECT_TRUE(read.status & ERR) << "a read after the connection ended";
        }
    }
}

TEST(BridgeDrain, TheRestOfAnEarlierAnswerStillOnItsWayIsClearedToo) {
    for (bool adapter : {false, true}) {
        SCOPED_TRACE(adapter ? "\"++\" adapter" : "SCPI socket");
        auto owned = std::make_unique<ScriptedPeer>();
        ScriptedPeer& peer = *owned;
        peer.send("OLD 1 ");
        peer.send_later("OLD 2 ", 30ms);
        peer.send_later("OLD 3\n", 30ms);
        peer.on_write = [](ScriptedPeer& p, const std::string& bytes) {
            if (bytes.find("*IDN?") != std::string::npos)
                p.send(std::string("NEW\n") + static_cast<char>(bridge::adapter_end_mark));
        };
        std::unique_ptr<driver_kit::Device> device;
        if (adapter)
            device = std::make_unique<PrologixDevice>(std::move(owned), 3000ms);
        else
            device = std::make_unique<SocketDevice>(std::move(owned));
        EXPECT_EQ(
            device->write(reinterpret_cast<const unsigned char*>("*IDN?"), 5, Clock::now() + 5s)
                .status,
            0);
        unsigned char answer[10] = {};
        const Outcome read = device->read(answer, 10, Clock::now() + 5s);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), read.count).substr(0, 3), "NEW");
    }
}

} // namespace
