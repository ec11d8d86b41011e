// A VXI-11 gateway ("gpib0,<pad>") or LAN instrument ("inst0"): the port mapper on TCP and UDP
// and the core channel, in front of the simulated analyzer.
#include "tests/support/fakes/fakes.h"
#include "tests/support/fakes/net.h"
#include "tests/support/fakes/rpc.h"

#include "driver_kit/exports.h"
#include "driver_kit/status.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>

namespace fakes {

namespace {

constexpr std::uint32_t portmapper_program = 100000;
constexpr std::uint32_t core_program = 0x0607AF;
constexpr std::uint32_t ipproto_tcp = 6;
constexpr std::size_t max_record = 1 << 20;
constexpr std::uint32_t max_receive = 65536;

// The core channel's procedures.
enum Procedure : std::uint32_t {
    create_link = 10,
    device_write = 11,
    device_read = 12,
    device_readstb = 13,
    device_trigger = 14,
    device_clear = 15,
    device_remote = 16,
    device_local = 17,
    device_lock = 18,
    device_unlock = 19,
    device_enable_srq = 20,
    device_docmd = 22,
    destroy_link = 23,
    create_intr_chan = 25,
    destroy_intr_chan = 26,
};

// Device_ErrorCode values.
enum DeviceError : std::uint32_t {
    no_error = 0,
    device_not_accessible = 3,
    invalid_link = 4,
    parameter_error = 5,
    not_supported = 8,
    io_timeout = 15,
    io_error = 17,
};

constexpr std::uint32_t flag_end = 8;
constexpr std::uint32_t reason_count = 1;
constexpr std::uint32_t reason_end = 4;

std::string u32s(std::initializer_list<std::uint32_t> values) {
    XdrWriter out;
    for (std::uint32_t v : values)
        out.u32(v);
    return out.bytes();
}

// The port mapper, versions 2 (GETPORT) to 4 (GETADDR); it knows the core channel alone.
std::string portmap_reply(const RpcCall& call, const std::string& message, int core_port) {
    if (call.program != portmapper_program)
        return accepted_reply(call.xid, prog_unavail);
    if (call.version < 2 || call.version > 4)
        return accepted_reply(call.xid, prog_mismatch, u32s({2, 4}));
    if (call.procedure == 0)
        return accepted_reply(call.xid, rpc_success);
    if (call.procedure != 3)
        return accepted_reply(call.xid, proc_unavail);
    XdrReader in(message, call.args);
    std::uint32_t program = in.u32();
    std::uint32_t version = in.u32();
    const bool ours = program == core_program && version == 1;
    if (call.version == 2) {
        std::uint32_t protocol = in.u32();
        in.u32();
        if (!in.ok())
            return accepted_reply(call.xid, garbage_args);
        const bool found = ours && protocol == ipproto_tcp;
        return accepted_reply(call.xid, rpc_success,
                              u32s({found ? static_cast<std::uint32_t>(core_port) : 0u}));
    }
    std::string netid = in.opaque(64);
    in.opaque(256);
    in.opaque(256);
    if (!in.ok())
        return accepted_reply(call.xid, garbage_args);
    XdrWriter out;
    std::string address;
    if (ours && netid == "tcp")
        address =
            "127.0.0.1." + std::to_string(core_port >> 8) + "." + std::to_string(core_port & 0xFF);
    out.opaque(address);
    return accepted_reply(call.xid, rpc_success, out.bytes());
}

} // namespace

std::optional<std::string> answer_portmap(const std::string& message, int core_port) {
    std::optional<RpcCall> call = parse_call(message);
    if (!call)
        return std::nullopt;
    if (call->rpc_version != 2)
        return rpc_mismatch_reply(call->xid);
    return portmap_reply(*call, message, core_port);
}

namespace {

void serve_portmap_tcp(int fd, int core_port) {
    while (std::optional<std::string> message = read_record(fd, max_record)) {
        std::optional<std::string> reply = answer_portmap(*message, core_port);
        if (!reply || !write_all(fd, record(*reply)))
            return;
    }
}

void serve_portmap_udp(int fd, int core_port) {
    std::string buffer(65536, '\0');
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&peer), &size);
        if (n <= 0)
            continue;
        std::optional<std::string> reply =
            answer_portmap(buffer.substr(0, static_cast<std::size_t>(n)), core_port);
        if (reply)
            sendto(fd, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&peer), size);
    }
}

std::atomic<std::uint32_t> next_link{1};

// The links of one core-channel connection; they end with it.
class CoreChannel {
public:
    CoreChannel(int fd, Bus& bus, Fault fault, bool gateway)
        : m_fd(fd), m_bus(bus), m_fault(fault), m_gateway(gateway) {}
    ~CoreChannel() {
        for (auto& [lid, link] : m_links)
            m_bus.close(link.ud);
    }
    void serve();

private:
    struct Link {
        int ud = -1;
        std::string unfinished; // a message written without END so far
    };

    std::optional<std::string> answer(const RpcCall& call, XdrReader& in);
    std::string open_link(XdrReader& in);
    std::string write(XdrReader& in);
    // False: the fault has taken the connection over and it ends.
    bool read(const RpcCall& call, XdrReader& in);
    std::string close_link(XdrReader& in);
    Link* link(std::uint32_t lid);

    int m_fd;
    Bus& m_bus;
    Fault m_fault;
    bool m_gateway;
    std::map<std::uint32_t, Link> m_links;
};

CoreChannel::Link* CoreChannel::link(std::uint32_t lid) {
    auto it = m_links.find(lid);
    return it == m_links.end() ? nullptr : &it->second;
}

void CoreChannel::serve() {
    while (std::optional<std::string> message = read_record(m_fd, max_record)) {
        std::optional<RpcCall> call = parse_call(*message);
        if (!call)
            return;
        std::string reply;
        if (call->rpc_version != 2) {
            reply = rpc_mismatch_reply(call->xid);
        } else if (call->program != core_program) {
            reply = accepted_reply(call->xid, prog_unavail);
        } else if (call->version != 1) {
            reply = accepted_reply(call->xid, prog_mismatch, u32s({1, 1}));
        } else {
            XdrReader in(*message, call->args);
            if (call->procedure == device_read) {
                if (!read(*call, in))
                    return;
                continue;
            }
            std::optional<std::string> results = answer(*call, in);
            reply = results ? accepted_reply(call->xid, rpc_success, *results)
                            : accepted_reply(call->xid, in.ok() ? proc_unavail : garbage_args);
        }
        if (!write_all(m_fd, record(reply)))
            return;
    }
}

// The procedures but device_read; nothing for an unknown procedure or unreadable arguments.
std::optional<std::string> CoreChannel::answer(const RpcCall& call, XdrReader& in) {
    std::string results;
    switch (call.procedure) {
    case create_link: results = open_link(in); break;
    case device_write: results = write(in); break;
    case destroy_link: results = close_link(in); break;
    case device_readstb: {
        // The analyzer's status byte is its *STB? answer; the bus has no serial poll here.
        std::uint32_t lid = in.u32();
        results = u32s({link(lid) ? not_supported : invalid_link, 0});
        break;
    }
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local:
    case device_lock:
    case device_unlock:
    case device_enable_srq:
    case device_docmd: {
        // Remote and local state, locks: one client at a time, nothing to keep. The analyzer
        // model knows no trigger, clear, service request or command passing.
        std::uint32_t lid = in.u32();
        const bool accepted = call.procedure == device_remote || call.procedure == device_local ||
                              call.procedure == device_lock || call.procedure == device_unlock;
        results = u32s({!link(lid) ? invalid_link : accepted ? no_error : not_supported});
        if (call.procedure == device_docmd)
            results += u32s({0}); // an empty data_out
        break;
    }
    case create_intr_chan:
    case destroy_intr_chan: results = u32s({not_supported}); break;
    default: return std::nullopt;
    }
    if (!in.ok())
        return std::nullopt;
    return results;
}

std::string CoreChannel::open_link(XdrReader& in) {
    in.u32(); // client id
    in.u32(); // lock device
    in.u32(); // lock timeout
    std::string name = in.opaque(256);
    if (!in.ok())
        return {};
    int pad = -1;
    std::smatch m;
    static const std::regex gpib_name("gpib0,([0-9]{1,2})");
    if (m_gateway && std::regex_match(name, m, gpib_name) && std::stoi(m[1]) <= 30)
        pad = std::stoi(m[1]);
    if (!m_gateway && name == "inst0")
        pad = 8;
    if (pad < 0)
        return u32s({device_not_accessible, 0, 0, max_receive});
    const std::uint32_t lid = next_link++;
    m_links[lid].ud = m_bus.open(pad, 13);
    return u32s({no_error, lid, 0, max_receive});
}

std::string CoreChannel::write(XdrReader& in) {
    std::uint32_t lid = in.u32();
    std::uint32_t timeout_ms = in.u32();
    in.u32(); // lock timeout
    std::uint32_t flags = in.u32();
    std::string data = in.opaque(max_record);
    if (!in.ok())
        return {};
    Link* l = link(lid);
    if (!l || m_fault == Fault::vxi11_invalid_link)
        return u32s({invalid_link, 0});
    l->unfinished += data;
    if (!(flags & flag_end))
        return u32s({no_error, static_cast<std::uint32_t>(data.size())});
    m_bus.set_timeout(l->ud, timeout_ms);
    int status = m_bus.write(l->ud, l->unfinished);
    l->unfinished.clear();
    if (status & driver_kit::ERR)
        return u32s({status & driver_kit::TIMO ? io_timeout : io_error, 0});
    return u32s({no_error, static_cast<std::uint32_t>(data.size())});
}

std::string CoreChannel::close_link(XdrReader& in) {
    std::uint32_t lid = in.u32();
    Link* l = link(lid);
    if (!in.ok())
        return {};
    if (!l)
        return u32s({invalid_link});
    m_bus.close(l->ud);
    m_links.erase(lid);
    return u32s({no_error});
}

bool CoreChannel::read(const RpcCall& call, XdrReader& in) {
    std::uint32_t lid = in.u32();
    std::uint32_t request = in.u32();
    std::uint32_t timeout_ms = in.u32();
    in.u32(); // lock timeout
    in.u32(); // flags
    in.u32(); // term char
    if (!in.ok())
        return write_all(m_fd, record(accepted_reply(call.xid, garbage_args)));
    Link* l = link(lid);
    auto reply = [&](std::uint32_t error, std::uint32_t reason, const std::string& data) {
        XdrWriter out;
        out.u32(error);
        out.u32(reason);
        out.opaque(data);
        return accepted_reply(call.xid, rpc_success, out.bytes());
    };
    if (!l || m_fault == Fault::vxi11_invalid_link)
        return write_all(m_fd, record(reply(invalid_link, 0, {})));
    if (m_fault == Fault::vxi11_io_error)
        return write_all(m_fd, record(reply(io_error, 0, {})));
    if (m_fault == Fault::vxi11_timeout) {
        sleep_ms(std::min<std::uint32_t>(timeout_ms, 120000));
        return write_all(m_fd, record(reply(io_timeout, 0, {})));
    }
    // A gateway reads the bus until END or the count, however the bus delivers it.
    const long count = std::clamp<long>(request, 1, max_record);
    m_bus.set_timeout(l->ud, timeout_ms);
    std::string data;
    int status = 0;
    while (!(status & (driver_kit::END | driver_kit::ERR)) &&
           static_cast<long>(data.size()) < count) {
        BusRead part = m_bus.read(l->ud, count - static_cast<long>(data.size()));
        data += part.bytes;
        status = part.status;
        if (part.bytes.empty())
            break;
    }
    std::uint32_t error = no_error;
    if (status & driver_kit::ERR)
        error = status & driver_kit::TIMO ? io_timeout : io_error;
    std::uint32_t reason = (status & driver_kit::END ? reason_end : 0) |
                           (static_cast<long>(data.size()) >= count ? reason_count : 0);
    if (m_fault == Fault::long_reply)
        data.append(static_cast<std::size_t>(count) + 1000, 'X');
    std::string answer = record(reply(error, reason, data));
    switch (m_fault) {
    case Fault::empty_fragments:
        // Each four zero bytes are a fragment of no bytes that is not the last.
        send_without_end(m_fd, std::string(65536, '\0'));
        return false;
    case Fault::junk_after_reply:
        return write_all(m_fd, record(reply(error, reason, data) + std::string(61440, 'J')));
    case Fault::drop_mid_reply: write_all(m_fd, answer.substr(0, answer.size() / 2)); return false;
    case Fault::huge_fragment: {
        // The mark says 2 GiB follow; they never do.
        write_all(m_fd, u32s({0xFFFFFFFFu}) + answer.substr(4));
        misbehave_on_connect(m_fd, Fault::silent, {});
        return false;
    }
    case Fault::wrong_xid: {
        std::string other = reply(error, reason, data);
        other[3] = static_cast<char>(other[3] ^ 0x5A);
        return write_all(m_fd, record(other));
    }
    case Fault::endless_reply: {
        // The first fragment begins the right reply; fragments keep coming, none the last.
        XdrWriter mark;
        std::string body = reply(error, reason, data);
        mark.u32(static_cast<std::uint32_t>(body.size()));
        write_all(m_fd, mark.bytes() + body);
        std::string chunk(65536, 'E');
        std::string fragment = u32s({static_cast<std::uint32_t>(chunk.size())}) + chunk;
        send_without_end(m_fd, fragment);
        return false;
    }
    default: return write_all(m_fd, answer);
    }
}

std::string flood_chunk() {
    // Well-formed replies to calls nobody made.
    std::string chunk;
    for (std::uint32_t xid = 0xF1000000; chunk.size() < 65536; ++xid)
        chunk += record(accepted_reply(xid, rpc_success, u32s({0, 0, 0, max_receive})));
    return chunk;
}

} // namespace

void start_vxi11(const Options& options, Bus& bus, bool gateway) {
    int core = listen_tcp(options.port < 0 ? 0 : options.port);
    const int core_port = local_port(core);
    int mapper = listen_tcp(options.portmapper_port);
    int mapper_udp = bind_udp(local_port(mapper));
    const Fault fault = options.fault;
    std::thread([=] {
        accept_forever(mapper, [core_port](int fd) { serve_portmap_tcp(fd, core_port); });
    }).detach();
    std::thread([=] { serve_portmap_udp(mapper_udp, core_port); }).detach();
    const std::string flood = fault == Fault::flood ? flood_chunk() : std::string();
    std::thread([=, &bus] {
        accept_forever(core, [&bus, fault, gateway, flood](int fd) {
            if (misbehave_on_connect(fd, fault, flood))
                return;
            CoreChannel(fd, bus, fault, gateway).serve();
        });
    }).detach();
    announce(std::to_string(core_port) + " " + std::to_string(local_port(mapper)));
}

} // namespace fakes
