#include "bridge/devices.h"

#include <algorithm>
#include <cstring>

namespace bridge {

using driver_kit::EDVR;

namespace {

constexpr std::uint32_t create_link_procedure = 10;
constexpr std::uint32_t device_write = 11;
constexpr std::uint32_t device_read = 12;
constexpr std::uint32_t destroy_link = 23;

constexpr std::uint32_t flag_end = 0x08;
constexpr std::uint32_t flag_termchar = 0x80;
constexpr std::uint32_t reason_count = 0x01;
constexpr std::uint32_t reason_char = 0x02;
constexpr std::uint32_t reason_end = 0x04;

constexpr int error_io_timeout = 15;

// The most one device_read asks for, what a reply may hold beyond its data, and how much more
// data than asked for a server may send (kept for the next read, as a bus keeps it).
constexpr std::size_t read_chunk = 1 << 20;
constexpr std::size_t reply_overhead = 512;
constexpr std::size_t read_excess = 1 << 16;
// What is held of a reply is cleared by the next write, as a stream's drain clears what waits:
// never more than a drain may take, so no later read gets an earlier answer's bytes.
static_assert(read_excess <= drain_limit);

const char* vxi11_error(std::uint32_t code) {
    switch (code) {
    case 1: return "syntax error";
    case 3: return "device not accessible";
    case 4: return "invalid link identifier";
    case 5: return "parameter error";
    case 6: return "channel not established";
    case 8: return "operation not supported";
    case 9: return "out of resources";
    case 11: return "device locked by another link";
    case 12: return "no lock held by this link";
    case 15: return "I/O timeout";
    case 17: return "I/O error";
    case 21: return "invalid address";
    case 23: return "abort";
    case 29: return "channel already established";
    default: return "an unknown error";
    }
}

std::string error_text(std::uint32_t code) {
    return std::string(vxi11_error(code)) + " (VXI-11 error " + std::to_string(code) + ")";
}

// The gateway's own I/O time-out, a little inside the call's, so that its answer still comes
// before the call's time is up.
std::uint32_t io_timeout(Deadline deadline) {
    const long long left = milliseconds_left(deadline);
    return static_cast<std::uint32_t>(
        std::clamp<long long>(left - std::min<long long>(left / 20, 500), 0, 0x7FFFFFFF));
}

// A reply that holds more than its fields is no reply this client understands.
std::string surplus(const char* reply, const XdrReader& results) {
    return std::string("a protocol error: the ") + reply + " reply holds " +
           std::to_string(results.rest()) + " bytes more than its fields";
}

std::string host_port(const std::string& host, int port) {
    return host + " port " + std::to_string(port);
}

} // namespace

std::unique_ptr<Vxi11Device> Vxi11Device::open(const Board& board, const DeviceAddress& address,
                                               Deadline deadline, OpenFailure& failure) {
    const Resource& r = board.resource;
    failure.step = "connecting to the port mapper of " + host_port(r.host, board.portmapper_port);
    Connection mapper = connect_tcp(r.host, board.portmapper_port, deadline);
    if (!mapper.stream) {
        failure.failure = mapper.failure;
        failure.why = mapper.why;
        return nullptr;
    }
    failure.step = "asking the port mapper of " + r.host + " for the VXI-11 core channel";
    RpcClient rpc(std::move(mapper.stream), portmapper_program, portmapper_version);
    std::string reply;
    std::size_t at = 0;
    if (rpc.call(portmapper_getport, core_channel_getport_arguments(), 256, deadline, reply, at,
                 failure.why) != Io::ok) {
        failure.failure = Failure::other;
        return nullptr;
    }
    XdrReader results(reply, at);
    const std::uint32_t port = results.u32();
    if (!results.ok() || port == 0 || port > 65535 || results.rest() != 0) {
        failure.failure = Failure::other;
        failure.why = !results.ok()         ? "the port mapper's reply is cut short"
                      : results.rest() != 0 ? surplus("port mapper's", results)
                                            : "no VXI-11 core channel is registered there";
        return nullptr;
    }
    failure.step =
        "connecting to the VXI-11 core channel of " + host_port(r.host, static_cast<int>(port));
    Connection core = connect_tcp(r.host, static_cast<int>(port), deadline);
    if (!core.stream) {
        failure.failure = core.failure;
        failure.why = core.why;
        return nullptr;
    }
    auto device = std::make_unique<Vxi11Device>(std::move(core.stream), address);
    if (!device->create_link(link_name(r, address.pad, address.sad), deadline, failure))
        return nullptr;
    failure.connected = reached(r.host, core.peer) + ", port mapper port " +
                        std::to_string(board.portmapper_port) + ", core channel port " +
                        std::to_string(port);
    return device;
}

Vxi11Device::Vxi11Device(std::unique_ptr<Stream> core, const DeviceAddress& address,
                         std::uint32_t first_xid)
    : m_rpc(std::move(core), vxi11_core_program, vxi11_core_version, first_xid),
      m_address(address) {}

bool Vxi11Device::call(std::uint32_t procedure, const std::string& args, std::size_t limit,
                       Deadline deadline, XdrReader*& results, Outcome& outcome) {
    std::size_t at = 0;
    std::string why;
    const Io io = m_rpc.call(procedure, args, limit, deadline, m_reply, at, why);
    if (io == Io::timed_out) {
        outcome = Outcome::timed_out(why.find("another call") != std::string::npos
                                         ? "the VXI-11 server sent " + why
                                         : "no reply from the VXI-11 server within the time-out");
        return false;
    }
    if (io != Io::ok) {
        outcome = lost(why);
        return false;
    }
    m_results.emplace(m_reply, at);
    results = &*m_results;
    return true;
}

Outcome Vxi11Device::lost(std::string why) {
    m_broken = true;
    return Outcome::failed(EDVR, "the VXI-11 connection is lost (" + why +
                                     "); the next ibdev connects again");
}

bool Vxi11Device::create_link(const std::string& name, Deadline deadline, OpenFailure& failure) {
    failure.step = "creating the VXI-11 link \"" + name + "\"";
    XdrWriter args;
    args.u32(0x4F52); // client id: the server only hands it back
    args.u32(0);      // no lock
    args.u32(0);      // lock time-out
    args.text(name);
    XdrReader* r = nullptr;
    Outcome outcome;
    if (!call(create_link_procedure, args.bytes(), 256, deadline, r, outcome)) {
        failure.failure = outcome.status & driver_kit::TIMO ? Failure::timed_out : Failure::other;
        failure.why = outcome.failure;
        return false;
    }
    const std::uint32_t error = r->u32();
    m_link = r->u32();
    r->u32(); // the abort channel's port, unused
    const std::uint32_t max_receive = r->u32();
    if (!r->ok() || r->rest() != 0) {
        failure.failure = Failure::other;
        failure.why = r->ok() ? surplus("create_link", *r) : "the create_link reply is cut short";
        return false;
    }
    if (error != 0) {
        failure.failure = Failure::no_link;
        failure.why = "the server answers " + error_text(error);
        return false;
    }
    // At least 1024 bytes, the least a server must take; at most a chunk of ours.
    m_max_write = std::clamp<std::size_t>(max_receive, 1024, read_chunk);
    return true;
}

Outcome Vxi11Device::write(const unsigned char* data, long count, Deadline deadline) {
    if (m_broken)
        return Outcome::failed(EDVR, "the VXI-11 connection was lost in an earlier call; the "
                                     "next ibdev connects again");
    m_held.clear(); // the rest of an earlier answer goes with the next command
    std::size_t done = 0;
    const std::size_t size = static_cast<std::size_t>(count);
    do {
        const std::size_t chunk = std::min(m_max_write, size - done);
        const bool last = done + chunk == size;
        XdrWriter args;
        args.u32(m_link);
        args.u32(io_timeout(deadline));
        args.u32(0);
        args.u32(last && m_address.eot ? flag_end : 0);
        args.opaque(data + done, chunk);
        XdrReader* r = nullptr;
        Outcome outcome;
        if (!call(device_write, args.bytes(), 256, deadline, r, outcome)) {
            outcome.count = static_cast<long>(done);
            return outcome;
        }
        const std::uint32_t error = r->u32();
        const std::uint32_t taken = r->u32();
        if (r->ok() && r->rest() != 0)
            return lost(surplus("device_write", *r));
        if (!r->ok() || taken > chunk)
            return lost("a device_write reply that does not fit the call");
        done += taken;
        if (error == error_io_timeout)
            return Outcome::timed_out("the VXI-11 server reports an I/O timeout",
                                      static_cast<long>(done));
        if (error != 0)
            return Outcome::failed(EDVR, "device_write: the server answers " + error_text(error),
                                   static_cast<long>(done));
        if (Clock::now() >= deadline && done < size)
            return Outcome::timed_out("the write did not finish within the time-out",
                                      static_cast<long>(done));
    } while (done < size);
    return Outcome::done(count, false);
}

Outcome Vxi11Device::read(unsigned char* data, long count, Deadline deadline) {
    if (m_broken)
        return Outcome::failed(EDVR, "the VXI-11 connection was lost in an earlier call; the "
                                     "next ibdev connects again");
    const std::size_t size = static_cast<std::size_t>(count);
    std::size_t got = std::min(size, m_held.size());
    std::memcpy(data, m_held.data(), got);
    m_held.erase(0, got);
    if (got > 0 && m_held.empty() && m_held_end)
        return Outcome::done(static_cast<long>(got), true);
    // With the end-of-string mode's REOS bit the gateway ends a read at its character too.
    const bool termchar = (m_address.eos & 0x0400) != 0;
    while (got < size) {
        const std::size_t request = std::min(read_chunk, size - got);
        XdrWriter args;
        args.u32(m_link);
        args.u32(static_cast<std::uint32_t>(request));
        args.u32(io_timeout(deadline));
        args.u32(0);
        args.u32(termchar ? flag_termchar : 0);
        args.u32(static_cast<std::uint32_t>(m_address.eos & 0xFF));
        XdrReader* r = nullptr;
        Outcome outcome;
        if (!call(device_read, args.bytes(), request + read_excess + reply_overhead, deadline, r,
                  outcome)) {
            outcome.count = static_cast<long>(got);
            return outcome;
        }
        const std::uint32_t error = r->u32();
        const std::uint32_t reason = r->u32();
        const std::string bytes = r->opaque(request + read_excess);
        if (!r->ok())
            return lost("a device_read reply cut short, or far longer than asked for");
        if (r->rest() != 0)
            return lost(surplus("device_read", *r));
        const std::size_t n = std::min(bytes.size(), request);
        std::memcpy(data + got, bytes.data(), n);
        got += n;
        if (n < bytes.size()) {
            m_held = bytes.substr(n);
            m_held_end = (reason & (reason_end | reason_char)) != 0;
            return Outcome::done(static_cast<long>(got), false);
        }
        if (error == error_io_timeout)
            return Outcome::timed_out("the VXI-11 server reports an I/O timeout",
                                      static_cast<long>(got));
        if (error != 0)
            return Outcome::failed(EDVR, "device_read: the server answers " + error_text(error),
                                   static_cast<long>(got));
        if (reason & (reason_end | reason_char))
            return Outcome::done(static_cast<long>(got), true);
        if ((reason & reason_count) && got == size)
            break;
        if (Clock::now() >= deadline)
            return Outcome::timed_out("the answer did not end within the time-out",
                                      static_cast<long>(got));
    }
    return Outcome::done(static_cast<long>(got), false);
}

void Vxi11Device::close(Deadline deadline) {
    if (m_broken)
        return;
    XdrWriter args;
    args.u32(m_link);
    XdrReader* r = nullptr;
    Outcome outcome;
    call(destroy_link, args.bytes(), 256,
         std::min(deadline, Clock::now() + std::chrono::seconds(2)), r, outcome);
}

} // namespace bridge
