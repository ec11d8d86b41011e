// The bridge's devices, one per back end, each over a stream of the platform seam.
#pragma once

#include "bridge/settings.h"
#include "bridge/transport.h"
#include "bridge/xdr.h"

#include <optional>

namespace bridge {

using driver_kit::DeviceAddress;
using driver_kit::Outcome;

// What the answer stream holds between reads: a read takes at most its count and ends at the
// byte that ends a message (kept as the answer's last byte, or dropped when the other side adds
// it as a mark); what came after it stays for the next read.
class MessageReader {
public:
    MessageReader(unsigned char end, bool keep_end) : m_end(end), m_keep_end(keep_end) {}
    // Up to `count` answer bytes into `out`; `ended` when the message's end was reached.
    std::size_t take(unsigned char* out, std::size_t count, bool& ended);
    void add(const char* data, std::size_t size) { m_held.append(data, size); }
    bool empty() const { return m_held.empty(); }
    void clear() { m_held.clear(); }

private:
    std::string m_held;
    unsigned char m_end;
    bool m_keep_end;
};

// The mark the adapter sends after an answer that ended with EOI: a byte no text answer holds.
inline constexpr unsigned char adapter_end_mark = 0xFF;

// Why a device could not be opened, in the words the check tool shows; and once it is open,
// where it connected.
struct OpenFailure {
    std::string step; // "connecting to the port mapper of 10.0.0.5 port 111"
    Failure failure = Failure::other;
    std::string why; // what the system or the other side said
    std::string advice;
    std::string connected; // "127.0.0.1 port 5025", "bench-gw (10.0.0.5) port 111", a port
};

// A host as typed and, where it differs, the address it reached: "bench-gw (10.0.0.5)".
std::string reached(const std::string& host, const std::string& peer);

// The VXI-11 core channel: create_link at open, device_write, device_read, destroy_link.
class Vxi11Device : public driver_kit::Device {
public:
    static std::unique_ptr<Vxi11Device> open(const Board& board, const DeviceAddress& address,
                                             Deadline deadline, OpenFailure& failure);
    // Over a connected core channel; the link is created before the device is usable.
    Vxi11Device(std::unique_ptr<Stream> core, const DeviceAddress& address,
                std::uint32_t first_xid = 0);
    bool create_link(const std::string& name, Deadline deadline, OpenFailure& failure);

    Outcome write(const unsigned char* data, long count, Deadline deadline) override;
    Outcome read(unsigned char* data, long count, Deadline deadline) override;
    void close(Deadline deadline) override;

private:
    Outcome lost(std::string why);
    // Calls a core procedure; false with `outcome` set when no good reply came.
    bool call(std::uint32_t procedure, const std::string& args, std::size_t limit,
              Deadline deadline, XdrReader*& results, Outcome& outcome);

    RpcClient m_rpc;
    DeviceAddress m_address;
    std::uint32_t m_link = 0;
    std::size_t m_max_write = 1024;
    bool m_broken = false;
    std::string m_reply;
    std::optional<XdrReader> m_results;
    // What a server sent beyond a read's count, and whether its answer ended there.
    std::string m_held;
    bool m_held_end = false;
};

// What an adapter's answer to "++ver" says it is; the set-up sends each only what fits it.
enum class AdapterFamily {
    other,    // a "++" adapter of unknown make: "++savecfg" may save at once, so it is never sent
    prologix, // saves every changed setting while saving is on, which it is at power-up
    ar488,    // saves only on "++savecfg", whatever its argument
};
AdapterFamily adapter_family(const std::string& version);

// A "++" adapter in controller mode, addressing one instrument.
class PrologixDevice : public driver_kit::Device {
public:
    static std::unique_ptr<PrologixDevice> open(const Board& board, const DeviceAddress& address,
                                                Deadline deadline, OpenFailure& failure);
    // `adapter_limit`: how long the adapter itself waits for the instrument after "++read",
    // until the set-up asks the adapter.
    PrologixDevice(std::unique_ptr<Stream> stream, Clock::duration adapter_limit);
    // Waits until the adapter answers "++ver" (it may be restarting: opening a USB serial port
    // resets some), then brings each setting the device needs to its value, a line at a time;
    // false with the reason in `failure` (its step is the caller's).
    bool set_up(const DeviceAddress& address, Deadline deadline, OpenFailure& failure);

    Outcome write(const unsigned char* data, long count, Deadline deadline) override;
    Outcome read(unsigned char* data, long count, Deadline deadline) override;

    // What the set-up found.
    const std::string& version() const { return m_version; }
    AdapterFamily family() const { return m_family; }
    // Without the end mark an answer ends at the instrument's line feed, or once nothing has
    // come for `answer_quiet()` after its last byte: the adapter's read has ended by then.
    bool end_mark() const { return m_end_mark; }
    Clock::duration answer_quiet() const;

private:
    enum class Setting { taken, unknown, refused, failed };
    Setting setting(const std::string& name, const std::string& wanted, Deadline deadline,
                    OpenFailure& failure, std::string* answer = nullptr);
    bool wait_until_awake(Deadline deadline, OpenFailure& failure);
    bool ask(const std::string& query, Deadline deadline, std::string& answer,
             OpenFailure& failure);
    bool send_line(const std::string& line, Deadline deadline, OpenFailure& failure);
    Io next_line(Deadline until, std::string& line, std::string& why);
    bool nothing_unasked(OpenFailure& failure);
    bool owed_version(const std::string& line);

    std::unique_ptr<Stream> m_stream;
    Clock::duration m_adapter_limit;
    MessageReader m_answer{adapter_end_mark, false};
    bool m_in_message = false;      // the adapter is still sending the answer of the last "++read"
    bool m_message_started = false; // a byte of that answer came
    bool m_broken = false;
    bool m_end_mark = true;
    std::string m_version;
    AdapterFamily m_family = AdapterFamily::other;
    std::string m_lines;     // the adapter's text during the set-up, not yet a whole line
    int m_versions_owed = 0; // "++ver" sent before the one answered, which may still answer
};

// An instrument's SCPI socket: a write ends with a line feed; a read ends at one.
class SocketDevice : public driver_kit::Device {
public:
    static std::unique_ptr<SocketDevice> open(const Board& board, Deadline deadline,
                                              OpenFailure& failure);
    explicit SocketDevice(std::unique_ptr<Stream> stream) : m_stream(std::move(stream)) {}

    Outcome write(const unsigned char* data, long count, Deadline deadline) override;
    Outcome read(unsigned char* data, long count, Deadline deadline) override;

private:
    std::unique_ptr<Stream> m_stream;
    MessageReader m_answer{'\n', true};
    bool m_broken = false;
};

// Data bytes as the adapter takes them: CR, LF, ESC and '+' each behind an ESC.
std::string escape_for_adapter(const unsigned char* data, std::size_t size);

// Reads the answer of one message into `data` from the reader and the stream: at most `count`
// bytes, ending at the message's end, at the deadline, or when `quiet` passes with nothing new
// (nullopt: only the deadline). Shared by the adapter and the socket.
struct Received {
    Io io = Io::ok;
    std::size_t count = 0;
    bool ended = false;         // the message's line feed came
    bool anything = false;      // any byte came from the stream during the call
    bool quiet_ran_out = false; // the stream was quiet for `quiet` before the deadline
    std::string why;
};
Received receive_message(Stream& stream, MessageReader& reader, unsigned char* data,
                         std::size_t count, Deadline deadline,
                         std::optional<Clock::duration> quiet);

// The most a command's write clears of what waits before it: the rest of an earlier answer, or
// bytes sent unasked. When more waits, the connection has to end, or those bytes would be taken
// as the answers that follow.
inline constexpr std::size_t drain_limit = 1 << 20;
// Once something waited, how long the rest of it may take to come on.
inline constexpr std::chrono::milliseconds drain_quiet{100};

// Clears what waits before a command: Io::ok when the stream holds nothing of it any more,
// Io::failed when more than drain_limit waited or bytes still came at the deadline.
Io drain(Stream& stream, Deadline deadline, std::string& why);

} // namespace bridge
