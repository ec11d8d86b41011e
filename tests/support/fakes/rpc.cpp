#include "tests/support/fakes/rpc.h"

#include "tests/support/fakes/net.h"

namespace fakes {

void XdrWriter::u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        m_out += static_cast<char>((value >> shift) & 0xFF);
}

void XdrWriter::opaque(const std::string& bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    m_out += bytes;
    m_out.append((4 - bytes.size() % 4) % 4, '\0');
}

std::uint32_t XdrReader::u32() {
    if (!m_ok || m_in.size() - m_pos < 4) {
        m_ok = false;
        return 0;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(m_in[m_pos++]);
    return value;
}

std::string XdrReader::opaque(std::size_t max) {
    std::size_t size = u32();
    std::size_t padded = size + (4 - size % 4) % 4;
    if (!m_ok || size > max || m_in.size() - m_pos < padded) {
        m_ok = false;
        return {};
    }
    std::string bytes = m_in.substr(m_pos, size);
    m_pos += padded;
    return bytes;
}

std::optional<std::string> read_record(int fd, std::size_t limit) {
    std::string message;
    for (;;) {
        unsigned char mark[4];
        if (!read_exact(fd, mark, 4))
            return std::nullopt;
        std::uint32_t header = (std::uint32_t{mark[0]} << 24) | (std::uint32_t{mark[1]} << 16) |
                               (std::uint32_t{mark[2]} << 8) | mark[3];
        std::size_t size = header & ~last_fragment;
        if (size > limit - message.size())
            return std::nullopt;
        std::size_t at = message.size();
        message.resize(at + size);
        if (size > 0 && !read_exact(fd, message.data() + at, size))
            return std::nullopt;
        if (header & last_fragment)
            return message;
    }
}

std::string record(const std::string& body) {
    XdrWriter mark;
    mark.u32(last_fragment | static_cast<std::uint32_t>(body.size()));
    return mark.bytes() + body;
}

std::optional<RpcCall> parse_call(const std::string& message) {
    XdrReader in(message);
    RpcCall call;
    call.xid = in.u32();
    if (in.u32() != 0) // not a call
        return std::nullopt;
    call.rpc_version = in.u32();
    call.program = in.u32();
    call.version = in.u32();
    call.procedure = in.u32();
    for (int i = 0; i < 2; ++i) { // credentials, verifier
        in.u32();
        in.opaque(400);
    }
    if (!in.ok())
        return std::nullopt;
    call.args = in.pos();
    return call;
}

std::string accepted_reply(std::uint32_t xid, AcceptStat stat, const std::string& results) {
    XdrWriter out;
    out.u32(xid);
    out.u32(1); // reply
    out.u32(0); // accepted
    out.u32(0); // verifier: none
    out.u32(0);
    out.u32(stat);
    return out.bytes() + results;
}

std::string rpc_mismatch_reply(std::uint32_t xid) {
    XdrWriter out;
    out.u32(xid);
    out.u32(1); // reply
    out.u32(1); // denied
    out.u32(0); // RPC version mismatch
    out.u32(2);
    out.u32(2);
    return out.bytes();
}

} // namespace fakes
