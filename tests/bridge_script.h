// A scripted peer for the bridge's devices, in the test's own process: the bytes a device writes
// are kept, what the peer sends is queued by the test or by a handler of each write, and once
// the queue is out the peer is quiet, closed, or sends on for ever (a flood, a drip). A device
// that goes on calling it well past the call's deadline is caught: the peer notes it and fails
// the call, so that a loop that ignores its deadline ends the test instead of hanging it.
#pragma once

#include "bridge/devices.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge_test {

using bridge::Clock;
using bridge::Deadline;
using bridge::Io;

class ScriptedPeer : public bridge::Stream {
public:
    enum class Then { quiet, closed, endless };

    Io write_all(const void* data, std::size_t size, Deadline deadline, std::string& why) override;
    Io read_some(void* data, std::size_t size, Deadline deadline, std::size_t& got,
                 std::string& why) override;

    // Bytes the peer sends next: at once, or after what is still on its way (send_later).
    void send(const std::string& bytes) {
        if (m_later.empty())
            queued += bytes;
        else
            m_later.push_back({bytes, Clock::duration::zero()});
    }

    std::string queued;
    std::string written;
    // What each write gets: the bytes of that write alone.
    std::function<void(ScriptedPeer&, const std::string&)> on_write;
    Then then = Then::quiet;
    // The bytes sent on for ever once the queue is out (Then::endless), a copy after a copy.
    std::string endless = std::string(4096, 'E');
    // At most this much a read, and this long each read takes: a drip that never stops.
    std::size_t per_read = SIZE_MAX;
    Clock::duration pace{};
    // Bytes that come once the queue and what came before them are out and a read has waited
    // `gap` for them: the rest of an answer on its way.
    void send_later(const std::string& bytes, Clock::duration gap) {
        m_later.push_back({bytes, gap});
    }

    bool overran = false; // called more than a margin past the call's deadline
    int reads = 0;

private:
    struct Later {
        std::string bytes;
        Clock::duration gap;
    };
    std::vector<Later> m_later;
    bool past(Deadline deadline, std::string& why);
};

// Big-endian words and opaque data, as XDR has them, written out by hand so that the bridge's
// own XDR code is not what checks it.
std::string words(std::initializer_list<std::uint32_t> values);
std::string opaque(const std::string& bytes);
std::uint32_t word_at(const std::string& bytes, std::size_t at);

// A VXI-11 server over a scripted peer: every call record the device writes is taken apart and
// answered by `answer` (its results, after an accepted reply's header), or not at all when it
// gives nothing. Calls are kept in order.
struct Vxi11Call {
    std::uint32_t xid;
    std::uint32_t procedure;
    std::string args;
};
struct Vxi11Script {
    std::vector<Vxi11Call> calls;
    std::function<std::optional<std::string>(const Vxi11Call&)> answer;
    std::uint32_t link = 7;
    std::uint32_t max_receive = 65536;
};
// The reply record to call `xid` with these results.
std::string rpc_reply(std::uint32_t xid, const std::string& results);
// Connects the script to the peer; create_link is answered with the script's link and
// max_receive unless `answer` answers it.
void serve_vxi11(ScriptedPeer& peer, Vxi11Script& script);

// A VXI-11 device over `peer` (which the device then owns; the pointer stays the test's to look
// at), its link made through the script; the address's eot and eos as given.
std::unique_ptr<bridge::Vxi11Device> linked_device(std::unique_ptr<ScriptedPeer> peer,
                                                   Vxi11Script& script,
                                                   const driver_kit::DeviceAddress& address);

inline double seconds_after(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace bridge_test
