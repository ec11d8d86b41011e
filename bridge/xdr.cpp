#include "bridge/xdr.h"

#include <chrono>

namespace bridge {

namespace {

constexpr std::uint32_t last_fragment = 0x80000000u;

std::uint32_t big_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// A time-out after part of the bytes leaves the stream out of step: that is a failure. Bytes
// that keep dripping in do not stretch the deadline.
Io read_exactly(Stream& stream, char* out, std::size_t size, Deadline deadline, std::string& why) {
    const std::size_t wanted = size;
    while (size > 0) {
        if (size < wanted && Clock::now() >= deadline) {
            why = "the reply did not come whole within the time-out";
            return Io::failed;
        }
        std::size_t got = 0;
        const Io io = stream.read_some(out, size, deadline, got, why);
        if (io == Io::timed_out && size < wanted)
            return Io::failed;
        if (io != Io::ok)
            return io;
        out += got;
        size -= got;
    }
    return Io::ok;
}

} // namespace

void XdrWriter::u32(std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    m_out.append(bytes, 4);
}

void XdrWriter::opaque(const void* data, std::size_t size) {
    u32(static_cast<std::uint32_t>(size));
    m_out.append(static_cast<const char*>(data), size);
    m_out.append((4 - size % 4) % 4, '\0');
}

std::uint32_t XdrReader::u32() {
    if (!m_ok || m_in.size() - m_at < 4) {
        m_ok = false;
        return 0;
    }
    const std::uint32_t v = big_endian(reinterpret_cast<const unsigned char*>(m_in.data() + m_at));
    m_at += 4;
    return v;
}

std::string XdrReader::opaque(std::size_t limit) {
    const std::uint32_t size = u32();
    const std::size_t padded = static_cast<std::size_t>(size) + (4 - size % 4) % 4;
    if (!m_ok || size > limit || padded > m_in.size() - m_at) {
        m_ok = false;
        return {};
    }
    std::string out = m_in.substr(m_at, size);
    m_at += padded;
    return out;
}

Io read_record(Stream& stream, std::size_t limit, Deadline deadline, std::string& record,
               std::string& why) {
    record.clear();
    for (bool first = true;; first = false) {
        // Fragments that never end the record (empty ones come at once, for ever) are cut off
        // at the deadline; the stream is out of step then.
        if (!first && Clock::now() >= deadline) {
            why = "the reply's fragments did not end within the time-out";
            return Io::failed;
        }
        unsigned char mark[4];
        const Io io = read_exactly(stream, reinterpret_cast<char*>(mark), 4, deadline, why);
        if (io != Io::ok)
            return io;
        const std::uint32_t header = big_endian(mark);
        const std::size_t size = header & ~last_fragment;
        if (size > limit - record.size()) {
            why = "the reply is longer than " + std::to_string(limit) + " bytes";
            return Io::failed;
        }
        const std::size_t start = record.size();
        record.resize(start + size);
        const Io body = read_exactly(stream, record.data() + start, size, deadline, why);
        if (body != Io::ok)
            return body == Io::timed_out ? Io::failed : body; // the stream is out of step now
        if (header & last_fragment)
            return Io::ok;
    }
}

Reply check_reply(const std::string& record, std::uint32_t xid, std::size_t& results,
                  std::string& why) {
    XdrReader r(record);
    const std::uint32_t id = r.u32();
    const std::uint32_t type = r.u32();
    if (!r.ok() || type != 1) {
        why = "the answer is not an RPC reply";
        return Reply::refused;
    }
    if (id != xid)
        return Reply::other_call;
    const std::uint32_t state = r.u32();
    if (state != 0) {
        why = "the server denied the call";
        return Reply::refused;
    }
    r.u32();       // the verifier's flavour
    r.opaque(400); // and its body
    const std::uint32_t accepted = r.u32();
    if (!r.ok()) {
        why = "the reply is cut short";
        return Reply::refused;
    }
    static const char* const reasons[] = {
        "", "the server has no such program", "the server has no such program version",
        "the server has no such procedure", "the server could not decode the call"};
    if (accepted != 0) {
        why = accepted < 5 ? reasons[accepted] : "the server failed the call";
        return Reply::refused;
    }
    results = r.at();
    return Reply::ok;
}

std::string call_record(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                        std::uint32_t procedure, const std::string& arguments) {
    XdrWriter w;
    w.u32(0); // the record mark, filled in below
    w.u32(xid);
    w.u32(0); // a call
    w.u32(2); // RPC version 2
    w.u32(program);
    w.u32(version);
    w.u32(procedure);
    for (int i = 0; i < 4; ++i)
        w.u32(0); // no credentials, no verifier
    std::string out = w.bytes() + arguments;
    const std::uint32_t mark = last_fragment | static_cast<std::uint32_t>(out.size() - 4);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(mark >> (24 - 8 * i));
    return out;
}

std::string core_channel_getport_arguments() {
    XdrWriter args;
    for (std::uint32_t v : {vxi11_core_program, vxi11_core_version, 6u /* TCP */, 0u})
        args.u32(v);
    return args.bytes();
}

RpcClient::RpcClient(std::unique_ptr<Stream> stream, std::uint32_t program, std::uint32_t version,
                     std::uint32_t first_xid)
    : m_stream(std::move(stream)), m_program(program), m_version(version),
      m_xid(first_xid
                ? first_xid - 1
                : static_cast<std::uint32_t>(
                      std::chrono::steady_clock::now().time_since_epoch().count() & 0x7FFFFFFF)) {}

Io RpcClient::call(std::uint32_t procedure, const std::string& arguments, std::size_t reply_limit,
                   Deadline deadline, std::string& reply, std::size_t& results, std::string& why) {
    const std::uint32_t xid = ++m_xid;
    const std::string record = call_record(xid, m_program, m_version, procedure, arguments);
    if (Io io = m_stream->write_all(record.data(), record.size(), deadline, why); io != Io::ok)
        return io;
    // A late reply to an earlier call that timed out, or one with a wrong id, is passed over;
    // when only such replies came, the time-out says so.
    long others = 0;
    const auto timed_out = [&] {
        why = others == 0 ? "no reply to the call within the time-out"
                          : "a reply to another call, none to this one, within the time-out (" +
                                std::to_string(others) + " passed over)";
        return Io::timed_out;
    };
    for (bool first = true;; first = false) {
        // A flood of replies to other calls is data always ready: the deadline ends it. The
        // first reply is taken even late, as a read takes what has come.
        if (!first && Clock::now() >= deadline)
            return timed_out();
        if (Io io = read_record(*m_stream, reply_limit, deadline, reply, why); io != Io::ok) {
            if (io == Io::timed_out)
                return timed_out();
            // Cut off in the middle of yet another reply: the connection is out of step, and
            // what filled the wait still says why.
            if (others > 0)
                why = "a reply to another call, none to this one, within the time-out (" +
                      std::to_string(others) + " passed over; then " + why + ")";
            return io;
        }
        switch (check_reply(reply, xid, results, why)) {
        case Reply::ok: return Io::ok;
        case Reply::other_call: ++others; continue;
        case Reply::refused: return Io::failed;
        }
    }
}

} // namespace bridge
