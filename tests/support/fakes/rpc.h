// ONC RPC over TCP for the fake VXI-11 servers: XDR, record marking, calls and replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fakes {

class XdrWriter {
public:
    void u32(std::uint32_t value);
    void opaque(const std::string& bytes); // variable length, padded to four bytes
    const std::string& bytes() const { return m_out; }

private:
    std::string m_out;
};

// Reads XDR items; after the first short or oversized item ok() stays false.
class XdrReader {
public:
    explicit XdrReader(const std::string& in, std::size_t pos = 0) : m_in(in), m_pos(pos) {}
    std::uint32_t u32();
    std::string opaque(std::size_t max);
    bool ok() const { return m_ok; }
    std::size_t pos() const { return m_pos; }

private:
    const std::string& m_in;
    std::size_t m_pos;
    bool m_ok = true;
};

inline constexpr std::uint32_t last_fragment = 0x80000000u;

// One record, its fragments joined; nothing when the peer closed, or sent a record longer than
// limit (a fake need not follow a hostile client).
std::optional<std::string> read_record(int fd, std::size_t limit);
// The body as one record of one fragment.
std::string record(const std::string& body);

struct RpcCall {
    std::uint32_t xid = 0;
    std::uint32_t rpc_version = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    std::size_t args = 0; // where the arguments start in the message
};

// The call's header, credentials and verifier skipped; nothing when it is no call.
std::optional<RpcCall> parse_call(const std::string& message);

enum AcceptStat : std::uint32_t {
    rpc_success = 0,
    prog_unavail = 1,
    prog_mismatch = 2,
    proc_unavail = 3,
    garbage_args = 4,
};

// An accepted reply with the given status; results follow for success, the versions for a
// version mismatch.
std::string accepted_reply(std::uint32_t xid, AcceptStat stat, const std::string& results = {});
// A reply that refuses a call of another RPC version.
std::string rpc_mismatch_reply(std::uint32_t xid);

} // namespace fakes
