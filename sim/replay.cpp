#include "sim/replay.h"

#include "driver_kit/recording.h"
#include "driver_kit/regular_file.h"
#include "driver_kit/status.h"
#include "sim/scenario.h"
#include "sim/simulator.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace sim {

namespace {

namespace fs = std::filesystem;

// The fields of `text` between the separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find(separator, from);
        fields.push_back(text.substr(from, to - from));
        if (to == std::string_view::npos)
            return fields;
        from = to + 1;
    }
}

// The functions a driver of ours records; a line of any other is no recorded call.
bool driver_function(const std::string& name) {
    static const char* const names[] = {"ibdev",
                                        "ibwrt",
                                        "ibrd",
                                        "ibonl",
                                        "RegisterGpibGlobalsForThread",
                                        "UnregisterGpibGlobalsForThread"};
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// A recording's line: a call of a driver, with the words and the duration it was recorded with.
bool read_call(std::string_view text, RecordedCall& call) {
    const std::optional<driver_kit::CallLine> line = driver_kit::read_line(text);
    if (!line || !line->recorded || !driver_function(line->function))
        return false;
    call.sequence = line->sequence;
    call.function = line->function;
    call.args = line->args;
    call.bytes = line->bytes.value_or(std::string());
    call.result = static_cast<int>(line->result);
    call.words = line->words;
    call.duration_us = line->duration_us;
    return true;
}

// Reads a recording a line at a time, as the lines come.
class Reader {
public:
    Reader(std::string file, std::size_t lines) {
        m_recording.file = std::move(file);
        m_recording.calls.reserve(lines);
    }

    // One line without its line end; `ended`: whether it had one.
    void line(std::string_view text, bool ended) {
        ++m_number;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text.empty())
            return;
        if (driver_kit::is_note(text)) {
            if (m_number == 1)
                if (const auto header = driver_kit::read_header(text))
                    m_recording.program = header->program;
            return;
        }
        RecordedCall call;
        if (!read_call(text, call)) {
            // Only the last line lacks its line end: the recording was cut short there.
            if (!ended) {
                m_recording.cut_line = m_number;
                return;
            }
            throw ScenarioError(m_recording.file + ":" + std::to_string(m_number) +
                                ": not a recorded call");
        }
        if (call.function != "RegisterGpibGlobalsForThread" &&
            call.function != "UnregisterGpibGlobalsForThread")
            m_recording.calls.push_back(std::move(call));
    }

    Recording finish() { return std::move(m_recording); }

private:
    Recording m_recording;
    long m_number = 0;
};

// Each line of `text` to the reader; what follows the last line end is a line without one.
// Returns how far the text was taken.
std::size_t read_lines(std::string_view text, Reader& reader) {
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string_view::npos; from = end + 1)
        reader.line(text.substr(from, end - from), true);
    return from;
}

// The recording as messages name it: where a link leads, the file itself.
std::string shown_name(const std::string& file) {
    const fs::path path(std::u8string(file.begin(), file.end()));
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (error)
        return file;
    const std::u8string text = real.u8string();
    return std::string(text.begin(), text.end());
}

std::string describe(const std::string& function, const std::string& args,
                     const std::string& written) {
    std::string text = function + " " + args;
    if (function == "ibwrt")
        text += " " + driver_kit::escape(written);
    return text;
}

// The numbers of a call's arguments, as many as are there.
std::vector<long long> numbers(const std::string& args) {
    std::vector<long long> values;
    for (std::string_view field : split(args, ' ')) {
        long long value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (error != std::errc() || end != field.data() + field.size())
            break;
        values.push_back(value);
    }
    return values;
}

// Each of the program's buttons sends one command that no other button's click sends: a recorded
// click is known by it.
const struct {
    const char* command;
    const char* button;
} button_commands[] = {
    {"RFC RFC1", "PRESET"},
    {"SPRTBL 0", "Orvanel"},
    {"HARMNUM 3", "Harmonics"},
    {"SP 10MZ", "Point F Meas"},
};

} // namespace

std::vector<std::string> Recording::notes() const {
    std::vector<std::string> out;
    const std::string this_program = driver_kit::this_program();
    if (!program.empty() && program != this_program)
        out.push_back(file + " was recorded with " + program + ", and this is " + this_program +
                      ". It replays all the same; where this version calls the driver otherwise, "
                      "the first call that differs is said.");
    if (cut_line != 0) {
        std::string upto =
            calls.empty()
                ? "no call at all"
                : "recorded call " + std::to_string(calls.back().sequence) + ", the last whole one";
        out.push_back(file + " was cut short: its line " + std::to_string(cut_line) +
                      " is incomplete (the recording ended in the middle of a line, as when the "
                      "disk was full). It replays up to " +
                      upto + ".");
    }
    return out;
}

Recording load_recording(const std::string& file) {
    // The name is UTF-8, which a narrow name is not on Windows.
    const fs::path path(std::u8string(file.begin(), file.end()));
    const std::string shown = shown_name(file);
    auto refuse = [&](const std::string& reason) {
        return ScenarioError(shown + ": the recording cannot be read: " + reason);
    };
    driver_kit::RegularFile in;
    std::string reason;
    if (reason = in.open(path); !reason.empty())
        throw refuse(reason);
    // Read in pieces, each line taken as it comes: the calls are the one copy held. Room for
    // them is made first, from the lines of the file as opened, so that it is made once.
    std::vector<char> chunk(1 << 16);
    std::size_t lines = 0;
    {
        driver_kit::RegularFile count;
        if (reason = count.open(path); !reason.empty())
            throw refuse(reason);
        for (long n; (n = count.read(chunk.data(), chunk.size(), reason)) > 0;)
            lines += static_cast<std::size_t>(std::count(chunk.data(), chunk.data() + n, '\n'));
    }
    Reader reader(shown, lines + 1);
    std::string pending;
    for (;;) {
        const long n = in.read(chunk.data(), chunk.size(), reason);
        if (n < 0)
            throw refuse(reason);
        if (n == 0)
            break;
        std::string_view piece(chunk.data(), static_cast<std::size_t>(n));
        // The line that began in the previous piece, up to its end in this one.
        if (!pending.empty()) {
            const std::size_t end = piece.find('\n');
            if (end == std::string_view::npos) {
                pending.append(piece);
                continue;
            }
            pending.append(piece.substr(0, end));
            reader.line(pending, true);
            pending.clear();
            piece.remove_prefix(end + 1);
        }
        pending.assign(piece.substr(read_lines(piece, reader)));
    }
    if (!pending.empty())
        reader.line(pending, false);
    return reader.finish();
}

Recording parse_recording(const std::string& text, const std::string& file) {
    Reader reader(file, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    const std::size_t taken = read_lines(text, reader);
    if (taken < text.size())
        reader.line(std::string_view(text).substr(taken), false);
    return reader.finish();
}

Replay::Replay(Recording recording) : m_recording(std::move(recording)) {
    const std::vector<RecordedCall>& calls = m_recording.calls;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].function == "ibdev" || m_clicks.empty())
            m_clicks.push_back({i, {}, 0});
        Click& click = m_clicks.back();
        if (!click.button.empty() || calls[i].function != "ibwrt")
            continue;
        for (const auto& b : button_commands) {
            if (calls[i].bytes == b.command) {
                click.button = b.button;
                click.known_at = i;
            }
        }
    }
}

// The click that holds this call of the recording.
std::size_t Replay::click_of(std::size_t call) const {
    const auto after = std::upper_bound(m_clicks.begin(), m_clicks.end(), call,
                                        [](std::size_t c, const Click& k) { return c < k.first; });
    return after == m_clicks.begin() ? 0 : static_cast<std::size_t>(after - m_clicks.begin()) - 1;
}

// "\"Harmonics\" (click 2 of 3)"
std::string Replay::click_text(std::size_t index) const {
    const std::string& button = m_clicks[index].button;
    return (button.empty() ? std::string("an unknown button") : "\"" + button + "\"") + " (click " +
           std::to_string(index + 1) + " of " + std::to_string(m_clicks.size()) + ")";
}

std::string Replay::clicks_text() const {
    std::string text;
    for (const Click& click : m_clicks)
        text +=
            (text.empty() ? "" : ", ") +
            (click.button.empty() ? std::string("an unknown button") : "\"" + click.button + "\"");
    return text.empty() ? "none" : text;
}

// Where the program went another way, said as the buttons that were clicked.
std::string Replay::diverged_at(const std::string& function, const std::string& got) const {
    const RecordedCall& expected = m_recording.calls[m_next];
    const std::size_t click = click_of(m_next);
    std::string text = m_recording.file + ": ";
    if (expected.function == "ibdev" && function != "ibdev" && click > 0)
        text += "the click on " + click_text(click - 1) +
                " went on longer than recorded: the program's calls went another way";
    else if (!m_clicks[click].button.empty() && m_clicks[click].known_at < m_next)
        text += "during the click on " + click_text(click) +
                " the program's calls went another way than the recorded ones";
    else
        text += "the recording expected a click on " + click_text(click) +
                " next, and another button was clicked";
    return text + ". The recorded clicks, in order: " + clicks_text() +
           ". Start the replay again and click the buttons in that order. (The program's call "
           "differs from recorded call " +
           std::to_string(expected.sequence) + ": " + got + ", recorded " +
           describe(expected.function, expected.args, expected.bytes) + ".)";
}

// As long as the time-out code of the call's descriptor allows: the one its ibdev was opened
// with, or the longest that a driver's usual code, 10 s, allows where no ibdev said. Code 0 sets
// no limit, as a board's driver takes it.
long long Replay::longest_wait(const RecordedCall& call) const {
    const std::vector<long long> args = numbers(call.args);
    int code = -1;
    if (call.function == "ibdev" && args.size() == 6) {
        code = static_cast<int>(args[3]);
    } else if (!args.empty()) {
        const auto known = m_timeout_codes.find(static_cast<int>(args[0]));
        if (known != m_timeout_codes.end())
            code = known->second;
    }
    return driver_kit::timeout_of(code).count();
}

const RecordedCall* Replay::next(const std::string& function, const std::string& args,
                                 const std::string& written, long long& wait_us) {
    if (diverged())
        return nullptr;
    const std::string got = describe(function, args, written);
    const std::vector<RecordedCall>& calls = m_recording.calls;
    if (m_next >= calls.size()) {
        m_difference = m_recording.file + ": ";
        if (m_recording.cut_line != 0 && !m_clicks.empty())
            m_difference += "the recording was cut short at its line " +
                            std::to_string(m_recording.cut_line) + ", in the click on " +
                            click_text(m_clicks.size() - 1) + ", and has ended";
        else
            m_difference += "every recorded click has been replayed, and the recording has ended";
        m_difference += ", yet the program called " + got +
                        ". The recorded clicks, in order: " + clicks_text() +
                        ". To replay them again, start the replay again and click the buttons "
                        "in that order.";
        return nullptr;
    }
    const RecordedCall& expected = calls[m_next];
    if (got != describe(expected.function, expected.args, expected.bytes)) {
        m_difference = diverged_at(function, got);
        return nullptr;
    }
    wait_us = std::min(expected.duration_us, longest_wait(expected));
    // The descriptor the program keeps: the low 16 bits of the result, sign extended.
    if (expected.function == "ibdev") {
        const std::vector<long long> opened = numbers(expected.args);
        if (opened.size() == 6)
            m_timeout_codes[static_cast<std::int16_t>(expected.result)] =
                static_cast<int>(opened[3]);
    }
    ++m_next;
    return &expected;
}

} // namespace sim
