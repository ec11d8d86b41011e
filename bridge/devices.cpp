#include "bridge/devices.h"

#include <algorithm>
#include <cstring>

namespace bridge {

using driver_kit::EABO;
using driver_kit::EDVR;

std::size_t MessageReader::take(unsigned char* out, std::size_t count, bool& ended) {
    const auto end = m_held.find(static_cast<char>(m_end));
    const std::size_t answer =
        end == std::string::npos ? m_held.size() : end + (m_keep_end ? 1 : 0);
    const std::size_t n = std::min(count, answer);
    // The end is reached when the answer's last byte is taken; a dropped mark goes with it.
    ended = end != std::string::npos && n == answer;
    std::memcpy(out, m_held.data(), n);
    m_held.erase(0, ended && !m_keep_end ? n + 1 : n);
    return n;
}

Received receive_message(Stream& stream, MessageReader& reader, unsigned char* data,
                         std::size_t count, Deadline deadline,
                         std::optional<Clock::duration> quiet) {
    Received r;
    r.count = reader.take(data, count, r.ended);
    while (!r.ended && r.count < count) {
        // A stream that always has a little more does not stretch the call.
        if (Clock::now() >= deadline) {
            r.io = Io::timed_out;
            r.why = "the answer did not end within the time-out";
            return r;
        }
        const Deadline until = quiet ? std::min(deadline, Clock::now() + *quiet) : deadline;
        // Never more than the read still needs, so what is held stays small.
        char buffer[4096];
        std::size_t got = 0;
        const std::size_t wanted = std::min(sizeof buffer, count - r.count);
        r.io = stream.read_some(buffer, wanted, until, got, r.why);
        if (r.io != Io::ok) {
            r.quiet_ran_out = r.io == Io::timed_out && Clock::now() < deadline;
            return r;
        }
        r.anything = true;
        reader.add(buffer, got);
        bool ended = false;
        r.count += reader.take(data + r.count, count - r.count, ended);
        r.ended = ended;
    }
    r.io = Io::ok;
    return r;
}

Io drain(Stream& stream, Deadline deadline, std::string& why) {
    char buffer[4096];
    std::size_t taken = 0;
    // Mostly nothing waits, and one read that does not wait says so.
    Deadline until = Clock::now();
    for (;;) {
        std::size_t got = 0;
        const Io io = stream.read_some(buffer, sizeof buffer, until, got, why);
        if (io == Io::timed_out && (taken == 0 || until < deadline))
            return Io::ok;
        if (io == Io::timed_out || (io == Io::ok && Clock::now() >= deadline)) {
            why = "an earlier answer, or bytes sent unasked, still came when the time-out ran out";
            return Io::failed;
        }
        if (io != Io::ok)
            return io;
        taken += got;
        if (taken > drain_limit) {
            why = "more than " + std::to_string(drain_limit >> 20) +
                  " MiB waited before the command, left of an earlier answer or sent unasked";
            return Io::failed;
        }
        until = std::min(deadline, Clock::now() + drain_quiet);
    }
}

std::string escape_for_adapter(const unsigned char* data, std::size_t size) {
    std::string out;
    out.reserve(size + 8);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c == '\r' || c == '\n' || c == 0x1B || c == '+')
            out += '\x1B';
        out += static_cast<char>(c);
    }
    return out;
}

namespace {

Outcome connection_lost(bool& broken, const std::string& why, long count = 0) {
    broken = true;
    return Outcome::failed(
        EDVR, "the connection is lost (" + why + "); the next ibdev connects again", count);
}

const Outcome lost_before = Outcome::failed(
    EDVR, "the connection was lost in an earlier call; the next ibdev connects again");

} // namespace

// ---- SCPI socket

Outcome SocketDevice::write(const unsigned char* data, long count, Deadline deadline) {
    if (m_broken)
        return lost_before;
    std::string why;
    // What is still unread belongs to an earlier query: a new command clears it, as an
    // instrument clears its output queue.
    if (drain(*m_stream, deadline, why) != Io::ok)
        return connection_lost(m_broken, why);
    m_answer.clear();
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    if (bytes.empty() || bytes.back() != '\n')
        bytes += '\n';
    const Io io = m_stream->write_all(bytes.data(), bytes.size(), deadline, why);
    if (io == Io::ok)
        return Outcome::done(count, false);
    if (io == Io::timed_out)
        return Outcome::timed_out(why);
    return connection_lost(m_broken, why);
}

Outcome SocketDevice::read(unsigned char* data, long count, Deadline deadline) {
    if (m_broken)
        return lost_before;
    const Received r = receive_message(*m_stream, m_answer, data, static_cast<std::size_t>(count),
                                       deadline, std::nullopt);
    const long got = static_cast<long>(r.count);
    if (r.io == Io::ok)
        return Outcome::done(got, r.ended);
    if (r.io == Io::timed_out)
        return Outcome::timed_out("no answer within the time-out", got);
    return connection_lost(m_broken, r.why, got);
}

// ---- "++" adapter

PrologixDevice::PrologixDevice(std::unique_ptr<Stream> stream, Clock::duration adapter_limit)
    : m_stream(std::move(stream)), m_adapter_limit(adapter_limit) {}

// Controller mode, the address, reads only when asked, EOI with the last byte, and no
// terminator of the adapter's own: the program's bytes reach the instrument as they are. An
// answer that ended with EOI is followed by the mark; the adapter's read limit at its longest.
bool PrologixDevice::set_up(const DeviceAddress& address, Deadline deadline, std::string& why) {
    std::string address_text = std::to_string(address.pad);
    if (address.sad)
        address_text += " " + std::to_string(address.sad);
    const std::string lines = "++mode 1\n++addr " + address_text + "\n++auto 0\n++eoi " +
                              (address.eot ? "1" : "0") + "\n++eos 3\n++eot_enable 1\n++eot_char " +
                              std::to_string(adapter_end_mark) + "\n++read_tmo_ms 3000\n";
    return m_stream->write_all(lines.data(), lines.size(), deadline, why) == Io::ok;
}

Outcome PrologixDevice::write(const unsigned char* data, long count, Deadline deadline) {
    if (m_broken)
        return lost_before;
    std::string why;
    if (drain(*m_stream, deadline, why) != Io::ok)
        return connection_lost(m_broken, why);
    m_answer.clear();
    m_in_message = false;
    const std::string bytes = escape_for_adapter(data, static_cast<std::size_t>(count)) + "\n";
    const Io io = m_stream->write_all(bytes.data(), bytes.size(), deadline, why);
    if (io == Io::ok)
        return Outcome::done(count, false);
    if (io == Io::timed_out)
        return Outcome::timed_out(why);
    return connection_lost(m_broken, why);
}

// "++read eoi" asks for one answer; the adapter sends the mark after it when EOI came. It gives
// up after its own read limit, with part of the answer or none: it is then asked again for the
// rest, until the call's time-out.
Outcome PrologixDevice::read(unsigned char* data, long count, Deadline deadline) {
    if (m_broken)
        return lost_before;
    std::size_t got = 0;
    const std::size_t wanted = static_cast<std::size_t>(count);
    for (;;) {
        if (!m_in_message && m_answer.empty() && got < wanted) {
            std::string why;
            static const char ask[] = "++read eoi\n";
            const Io io = m_stream->write_all(ask, sizeof ask - 1, deadline, why);
            if (io == Io::timed_out)
                return Outcome::timed_out(why, static_cast<long>(got));
            if (io != Io::ok)
                return connection_lost(m_broken, why, static_cast<long>(got));
            m_in_message = true;
        }
        // A second past the adapter's limit, so that its read has surely ended before the next.
        const Received r = receive_message(*m_stream, m_answer, data + got, wanted - got, deadline,
                                           m_adapter_limit + std::chrono::seconds(1));
        got += r.count;
        if (r.ended) {
            m_in_message = false;
            return Outcome::done(static_cast<long>(got), true);
        }
        if (got == wanted && r.io == Io::ok)
            return Outcome::done(static_cast<long>(got), false);
        if (r.io == Io::timed_out && r.quiet_ran_out) {
            m_in_message = false;
            continue;
        }
        if (r.io == Io::timed_out)
            return Outcome::timed_out("no answer within the time-out", static_cast<long>(got));
        return connection_lost(m_broken, r.why, static_cast<long>(got));
    }
}

} // namespace bridge
