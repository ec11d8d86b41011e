// ONC RPC over TCP, as far as VXI-11 needs it: XDR values, record marking, calls with no
// authentication, and the reply's header checked. Every length from the other side is checked
// against a limit before anything is kept.
#pragma once

#include "bridge/transport.h"

#include <cstdint>
#include <string>

namespace bridge {

// The port mapper, and the VXI-11 core channel that the bridge and --find ask it for.
inline constexpr std::uint32_t portmapper_program = 100000;
inline constexpr std::uint32_t portmapper_version = 2;
inline constexpr std::uint32_t portmapper_getport = 3;
inline constexpr std::uint32_t vxi11_core_program = 0x0607AF;
inline constexpr std::uint32_t vxi11_core_version = 1;

class XdrWriter {
public:
    void u32(std::uint32_t value);
    void opaque(const void* data, std::size_t size); // length, bytes, padding to 4
    void text(const std::string& value) { opaque(value.data(), value.size()); }
    const std::string& bytes() const { return m_out; }

private:
    std::string m_out;
};

class XdrReader {
public:
    explicit XdrReader(const std::string& in, std::size_t at = 0) : m_in(in), m_at(at) {}
    std::uint32_t u32();
    // Variable-length opaque data of at most `limit` bytes; a longer one fails the reader.
    std::string opaque(std::size_t limit);
    bool ok() const { return m_ok; }
    std::size_t at() const { return m_at; }
    // The bytes after the fields read so far.
    std::size_t rest() const { return m_in.size() - m_at; }

private:
    const std::string& m_in;
    std::size_t m_at;
    bool m_ok = true;
};

// A record (all fragments joined) of at most `limit` bytes; what is beyond the limit is never
// read into memory: the record fails and the connection is no longer usable.
Io read_record(Stream& stream, std::size_t limit, Deadline deadline, std::string& record,
               std::string& why);

enum class Reply { ok, other_call, refused };

// Checks a reply record's header against the call's transaction id; on `ok`, `results` is
// where the procedure's results begin. `other_call` is a reply to an earlier call (skipped).
Reply check_reply(const std::string& record, std::uint32_t xid, std::size_t& results,
                  std::string& why);

// The call record for a procedure, with its record mark.
std::string call_record(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                        std::uint32_t procedure, const std::string& arguments);

// GETPORT's arguments: the core channel over TCP.
std::string core_channel_getport_arguments();

// One procedure call on a stream: sends it and waits for its reply until the deadline.
class RpcClient {
public:
    // `first_xid` 0 starts the transaction ids from the clock.
    RpcClient(std::unique_ptr<Stream> stream, std::uint32_t program, std::uint32_t version,
              std::uint32_t first_xid = 0);
    // The reply record and where the results begin; Io::ok or why not.
    Io call(std::uint32_t procedure, const std::string& arguments, std::size_t reply_limit,
            Deadline deadline, std::string& reply, std::size_t& results, std::string& why);

private:
    std::unique_ptr<Stream> m_stream;
    std::uint32_t m_program;
    std::uint32_t m_version;
    std::uint32_t m_xid;
};

} // namespace bridge
