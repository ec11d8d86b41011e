#include "bridge/devices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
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

std::string reached(const std::string& host, const std::string& peer) {
    return peer.empty() || peer == host ? host : host + " (" + peer + ")";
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

namespace {

// The longest an adapter may take to answer once its port is open: one that restarts when the
// port opens runs its boot loader for a second or two first, deaf meanwhile.
constexpr auto wake_limit = std::chrono::seconds(4);
// "++ver" goes again after this long without an answer.
constexpr auto wake_retry = std::chrono::milliseconds(250);
// An awake adapter answers a query of a setting within this; one that does not know the
// setting may answer nothing at all.
constexpr auto answer_wait = std::chrono::milliseconds(500);
// No line an adapter says about itself is longer.
constexpr std::size_t line_limit = 256;
// Without the end mark: a short read limit for the adapter, and how long past it its read has
// surely ended and sent its last byte.
constexpr auto fallback_read_limit = std::chrono::milliseconds(500);
constexpr auto fallback_margin = std::chrono::milliseconds(250);

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An adapter's line with its blanks cut from both ends and runs of them made one.
std::string trimmed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (!blank(c))
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// A setting's value as adapters answer its query: decimal numbers, a blank between.
bool is_value(const std::string& answer) {
    return !answer.empty() && answer.find_first_not_of("0123456789 ") == std::string::npos;
}

// The adapter's text in a message: quoted, cut short, anything but printable ASCII escaped.
std::string in_quotes(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < 60; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        }
    }
    return out + (text.size() > 60 ? "...\"" : "\"");
}

std::string seconds_text(Clock::duration d) {
    const long long tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

long long milliseconds_of(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

AdapterFamily adapter_family(const std::string& version) {
    std::string lower;
    for (char c : version)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("ar488") != std::string::npos)
        return AdapterFamily::ar488;
    if (lower.find("prologix") != std::string::npos)
        return AdapterFamily::prologix;
    return AdapterFamily::other;
}

PrologixDevice::PrologixDevice(std::unique_ptr<Stream> stream, Clock::duration adapter_limit)
    : m_stream(std::move(stream)), m_adapter_limit(adapter_limit) {}

Clock::duration PrologixDevice::answer_quiet() const {
    // A second past the adapter's limit with the mark, so that its read has surely ended before
    // the next is asked.
    return m_adapter_limit +
           (m_end_mark ? Clock::duration(std::chrono::seconds(1)) : fallback_margin);
}

bool PrologixDevice::send_line(const std::string& line, Deadline deadline, OpenFailure& failure) {
    const std::string bytes = line + "\n";
    std::string why;
    const Io io = m_stream->write_all(bytes.data(), bytes.size(), deadline, why);
    if (io == Io::ok)
        return true;
    failure.failure = io == Io::timed_out ? Failure::timed_out : Failure::other;
    failure.why = io == Io::timed_out ? why : "the connection is lost (" + why + ")";
    return false;
}

// The adapter's next line of text before `until`; empty lines and late answers to "++ver"
// again are passed over.
Io PrologixDevice::next_line(Deadline until, std::string& line, std::string& why) {
    for (;;) {
        for (auto end = m_lines.find_first_of("\r\n"); end != std::string::npos;
             end = m_lines.find_first_of("\r\n")) {
            line = trimmed(m_lines.substr(0, end));
            m_lines.erase(0, end + 1);
            if (!line.empty() && !owed_version(line))
                return Io::ok;
        }
        if (m_lines.size() > line_limit) {
            why = "the adapter sent " + std::to_string(m_lines.size()) +
                  " bytes without a line end: " + in_quotes(m_lines);
            return Io::failed;
        }
        if (Clock::now() >= until) {
            why = "no answer";
            return Io::timed_out;
        }
        char buffer[512];
        std::size_t got = 0;
        const Io io = m_stream->read_some(buffer, sizeof buffer, until, got, why);
        if (io != Io::ok)
            return io;
        m_lines.append(buffer, got);
    }
}

// An answer to a "++ver" sent again while the adapter was starting, which came late.
bool PrologixDevice::owed_version(const std::string& line) {
    if (m_versions_owed == 0 || line != m_version)
        return false;
    --m_versions_owed;
    return true;
}

// What came since the last answer must be nothing, or late answers to "++ver" again (or the
// start of one): text that nobody asked for would be taken for the next answer.
bool PrologixDevice::nothing_unasked(OpenFailure& failure) {
    for (int chunk = 0; chunk < 4; ++chunk) {
        char buffer[512];
        std::size_t got = 0;
        std::string why;
        const Io io = m_stream->read_some(buffer, sizeof buffer, Clock::now(), got, why);
        if (io == Io::timed_out)
            break;
        if (io != Io::ok) {
            failure.failure = Failure::other;
            failure.why = "the connection is lost (" + why + ")";
            return false;
        }
        m_lines.append(buffer, got);
    }
    for (auto end = m_lines.find_first_of("\r\n"); end != std::string::npos;
         end = m_lines.find_first_of("\r\n")) {
        const std::string line = trimmed(m_lines.substr(0, end));
        m_lines.erase(0, end + 1);
        if (!line.empty() && !owed_version(line)) {
            failure.failure = Failure::not_answering;
            failure.why =
                "the adapter keeps sending text lines nobody asked for: " + in_quotes(line);
            return false;
        }
    }
    if (!m_lines.empty() && (m_versions_owed == 0 || m_version.rfind(m_lines, 0) != 0)) {
        failure.failure = Failure::not_answering;
        failure.why = "the adapter sends text nobody asked for: " + in_quotes(m_lines);
        return false;
    }
    return true;
}

bool PrologixDevice::ask(const std::string& query, Deadline deadline, std::string& answer,
                         OpenFailure& failure) {
    if (!nothing_unasked(failure) || !send_line(query, deadline, failure))
        return false;
    std::string why;
    const Io io = next_line(std::min(deadline, Clock::now() + answer_wait), answer, why);
    if (io == Io::timed_out && Clock::now() >= deadline) {
        failure.failure = Failure::timed_out;
        failure.why = "the adapter's set-up did not end within the connect time-out (at " +
                      in_quotes(query) + ")";
        return false;
    }
    if (io == Io::timed_out) {
        answer.clear(); // an adapter that does not know the query may say nothing
        return true;
    }
    if (io != Io::ok) {
        failure.failure = Failure::other;
        failure.why = io == Io::failed ? why : "the connection is lost (" + why + ")";
        return false;
    }
    // No adapter answers with a command of its own: this is the line sent, coming back.
    if (answer.rfind("++", 0) == 0) {
        failure.failure = Failure::echoes;
        failure.why = "every line sent to the adapter comes back (" + in_quotes(answer) +
                      " came back as the answer to " + in_quotes(query) +
                      "): the adapter, or a serial terminal server before it, echoes";
        return false;
    }
    return true;
}

// Asks "++ver" until the adapter answers, within a few seconds: one that restarted when its
// port opened drops what comes before it is up.
bool PrologixDevice::wait_until_awake(Deadline deadline, OpenFailure& failure) {
    const auto start = Clock::now();
    const Deadline until = std::min(deadline, start + wake_limit);
    for (int asked = 1;; ++asked) {
        if (!send_line("++ver", until, failure))
            return false;
        std::string why, line;
        const Io io = next_line(std::min(until, Clock::now() + wake_retry), line, why);
        if (io == Io::ok && line.rfind("++", 0) == 0) {
            failure.failure = Failure::echoes;
            failure.why = "every line sent to the adapter comes back (" + in_quotes(line) +
                          " came back as the answer to \"++ver\"): the adapter, or a serial "
                          "terminal server before it, echoes";
            return false;
        }
        if (io == Io::ok) {
            m_version = line;
            m_versions_owed = asked - 1;
            return true;
        }
        if (io != Io::timed_out) {
            failure.failure = Failure::other;
            failure.why = io == Io::failed ? why : "the connection is lost (" + why + ")";
            return false;
        }
        if (Clock::now() >= until) {
            failure.failure = Failure::not_answering;
            failure.why = "no answer to \"++ver\" within " + seconds_text(Clock::now() - start);
            if (until < start + wake_limit)
                failure.why += " (the connect time-out; an adapter that restarts when its port "
                               "opens needs a few seconds: connect_timeout = 5)";
            return false;
        }
    }
}

// Asks the setting and sets it only when it differs, then asks again: a line at a time, each
// once the adapter has answered the one before, so that its small input buffer never
// overflows; and a setting already right is never written again (some adapters save every
// change to their EEPROM).
PrologixDevice::Setting PrologixDevice::setting(const std::string& name, const std::string& wanted,
                                                Deadline deadline, OpenFailure& failure,
                                                std::string* answer) {
    std::string now;
    if (!ask("++" + name, deadline, now, failure))
        return Setting::failed;
    if (answer)
        *answer = now;
    if (!is_value(now))
        return Setting::unknown;
    if (now == wanted)
        return Setting::taken;
    if (!send_line("++" + name + " " + wanted, deadline, failure) ||
        !ask("++" + name, deadline, now, failure))
        return Setting::failed;
    if (answer)
        *answer = now;
    return now == wanted ? Setting::taken : Setting::refused;
}

// Controller mode, the address, reads only when asked, EOI with the last byte as the program
// asked, and no terminator of the adapter's own: the program's bytes reach the instrument as
// they are. An answer that ended with EOI is followed by the mark; the adapter's read limit at
// its longest.
bool PrologixDevice::set_up(const DeviceAddress& address, Deadline deadline, OpenFailure& failure) {
    if (!wait_until_awake(deadline, failure))
        return false;
    m_family = adapter_family(m_version);
    // Saving is on at power-up there: off first, so that none of the changes below is saved.
    // The others are never sent "++savecfg", which saves at once on some.
    if (m_family == AdapterFamily::prologix &&
        setting("savecfg", "0", deadline, failure) == Setting::failed)
        return false;

    std::string address_text = std::to_string(address.pad);
    if (address.sad)
        address_text += " " + std::to_string(address.sad);
    struct Needed {
        const char* name;
        std::string value;
        bool known_by_all; // an adapter that does not answer it cannot be used
    };
    // Controller mode is asked first: setting it clears the bus and stalls the adapter, so it
    // is set only when the adapter is not in it (an adapter that only controls may not know it).
    const Needed needed[] = {{"mode", "1", false},
                             {"addr", address_text, true},
                             {"auto", "0", true},
                             {"eoi", address.eot ? "1" : "0", true},
                             {"eos", "3", true}};
    for (const Needed& n : needed) {
        std::string answer;
        const Setting s = setting(n.name, n.value, deadline, failure, &answer);
        if (s == Setting::failed)
            return false;
        if (s == Setting::refused || (s == Setting::unknown && n.known_by_all)) {
            failure.failure = Failure::not_answering;
            const std::string said = answer.empty() ? "nothing" : in_quotes(answer);
            failure.why = s == Setting::refused
                              ? "the adapter does not take \"++" + std::string(n.name) + " " +
                                    n.value + "\" (asked again, it answers " + said + ")"
                              : "the adapter does not answer \"++" + std::string(n.name) +
                                    "\" with its setting (it answers " + said + ")";
            return false;
        }
    }

    // The mark after an answer, where the adapter knows it (some firmware does not).
    const Setting enable = setting("eot_enable", "1", deadline, failure);
    if (enable == Setting::failed)
        return false;
    const Setting mark =
        enable == Setting::taken
            ? setting("eot_char", std::to_string(adapter_end_mark), deadline, failure)
            : Setting::unknown;
    if (mark == Setting::failed)
        return false;
    m_end_mark = enable == Setting::taken && mark == Setting::taken;
    // A mark of another value would end up in the answers.
    if (enable == Setting::taken && !m_end_mark &&
        setting("eot_enable", "0", deadline, failure) == Setting::failed)
        return false;
    if (!m_end_mark)
        m_answer = MessageReader('\n', true);

    std::string limit;
    const Clock::duration wanted_limit = m_end_mark ? m_adapter_limit : fallback_read_limit;
    if (setting("read_tmo_ms", std::to_string(milliseconds_of(wanted_limit)), deadline, failure,
                &limit) == Setting::failed)
        return false;
    // What the adapter took, or its own limit where it keeps that.
    if (is_value(limit) && limit.size() <= 6)
        m_adapter_limit = std::chrono::milliseconds(std::clamp(std::stol(limit), 1L, 60000L));
    return true;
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
// rest, until the call's time-out. Without the mark the answer ends at the instrument's line
// feed, or once the adapter's read has ended after some of it came.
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
            m_message_started = false;
        }
        const Received r = receive_message(*m_stream, m_answer, data + got, wanted - got, deadline,
                                           answer_quiet());
        got += r.count;
        m_message_started = m_message_started || r.anything || got > 0;
        if (r.ended) {
            m_in_message = false;
            return Outcome::done(static_cast<long>(got), true);
        }
        if (got == wanted && r.io == Io::ok)
            return Outcome::done(static_cast<long>(got), false);
        if (r.io == Io::timed_out && r.quiet_ran_out) {
            m_in_message = false;
            if (!m_end_mark && m_message_started)
                return Outcome::done(static_cast<long>(got), true);
            continue;
        }
        if (r.io == Io::timed_out)
            return Outcome::timed_out("no answer within the time-out", static_cast<long>(got));
        return connection_lost(m_broken, r.why, static_cast<long>(got));
    }
}

} // namespace bridge
