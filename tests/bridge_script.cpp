#include "tests/bridge_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace bridge_test {

namespace {

// How far past its deadline a device may still call: one round late, never seconds.
constexpr auto overrun_margin = std::chrono::seconds(2);
// A quiet peer waits out the call's deadline, but never holds a test longer than this.
constexpr auto longest_wait = std::chrono::seconds(30);

} // namespace

bool ScriptedPeer::past(Deadline deadline, std::string& why) {
    if (Clock::now() <= deadline + overrun_margin)
        return false;
    overran = true;
    why = "called well past the call's deadline";
    return true;
}

Io ScriptedPeer::write_all(const void* data, std::size_t size, Deadline deadline,
                           std::string& why) {
    if (past(deadline, why))
        return Io::failed;
    const std::string bytes(static_cast<const char*>(data), size);
    written += bytes;
    if (on_write)
        on_write(*this, bytes);
    return Io::ok;
}

Io ScriptedPeer::read_some(void* data, std::size_t size, Deadline deadline, std::size_t& got,
                           std::string& why) {
    got = 0;
    ++reads;
    if (past(deadline, why))
        return Io::failed;
    if (pace > Clock::duration::zero())
        std::this_thread::sleep_for(pace);
    if (queued.empty() && !m_later.empty()) {
        Later& next = m_later.front();
        const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        if (next.gap > left) {
            std::this_thread::sleep_for(left);
            next.gap -= left;
            why = "nothing came within the time-out";
            return Io::timed_out;
        }
        std::this_thread::sleep_for(next.gap);
        queued = next.bytes;
        m_later.erase(m_later.begin());
    }
    if (queued.empty() && then == Then::endless)
        queued = endless;
    if (queued.empty()) {
        if (then == Then::closed) {
            why = "the other side closed the connection";
            return Io::closed;
        }
        std::this_thread::sleep_until(std::min(deadline, Clock::now() + longest_wait));
        why = "nothing came within the time-out";
        return Io::timed_out;
    }
    got = std::min({size, per_read, queued.size()});
    std::memcpy(data, queued.data(), got);
    queued.erase(0, got);
    return Io::ok;
}

std::string words(std::initializer_list<std::uint32_t> values) {
    std::string out;
    for (std::uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

std::string opaque(const std::string& bytes) {
    return words({static_cast<std::uint32_t>(bytes.size())}) + bytes +
           std::string((4 - bytes.size() % 4) % 4, '\0');
}

std::uint32_t word_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + 4 && i < bytes.size(); ++i)
        v = v << 8 | static_cast<unsigned char>(bytes[i]);
    return v;
}

std::string rpc_reply(std::uint32_t xid, const std::string& results) {
    // Reply, accepted, a null verifier, success.
    const std::string body = words({xid, 1, 0, 0, 0, 0}) + results;
    return words({0x80000000u | static_cast<std::uint32_t>(body.size())}) + body;
}

void serve_vxi11(ScriptedPeer& peer, Vxi11Script& script) {
    peer.on_write = [&script](ScriptedPeer& p, const std::string& bytes) {
        // A call: the record mark, then xid, type, RPC version, program, version, procedure,
        // and an empty credential and verifier before the arguments.
        for (std::size_t at = 0; at + 44 <= bytes.size();) {
            const std::size_t size = word_at(bytes, at) & 0x7FFFFFFF;
            const std::string body = bytes.substr(at + 4, size);
            at += 4 + size;
            Vxi11Call call{word_at(body, 0), word_at(body, 20),
                           body.substr(std::min<std::size_t>(40, body.size()))};
            script.calls.push_back(call);
            std::optional<std::string> results = script.answer ? script.answer(call) : std::nullopt;
            if (!results && call.procedure == 10)
                results = words({0, script.link, 0, script.max_receive});
            if (results)
                p.send(rpc_reply(call.xid, *results));
        }
    };
}

std::unique_ptr<bridge::Vxi11Device> linked_device(std::unique_ptr<ScriptedPeer> peer,
                                                   Vxi11Script& script,
                                                   const driver_kit::DeviceAddress& address) {
    serve_vxi11(*peer, script);
    auto device = std::make_unique<bridge::Vxi11Device>(std::move(peer), address, 1);
    bridge::OpenFailure failure;
    EXPECT_TRUE(device->create_link("inst0", Clock::now() + std::chrono::seconds(5), failure))
        << failure.why;
    return device;
}

} // namespace bridge_test
