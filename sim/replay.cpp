#include "sim/replay.h"

#include "sim/scenario.h"
#include "sim/simulator.h"
#include "sim/trace_line.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace sim {

namespace {

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator))
        fields.push_back(field);
    return fields;
}

// A whole number in the recording: decimal digits, or hexadecimal ones after "0x", of no more
// than 32 bits; a driver's words and results are no wider.
bool number(const std::string& text, long long& value) {
    const bool hex = text.rfind("0x", 0) == 0;
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    if (first == last || last - first > (hex ? 8 : 10))
        return false;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    return error == std::errc() && end == last && value >= 0 && value <= 0xFFFFFFFFLL;
}

// The longest a driver call can take: the longest time-out code's 1000 s. A recording that says
// more is no recording of a driver, and replaying it would hang the program.
constexpr long long longest_call_us = 1000LL * 1000 * 1000;

// "1.234" milliseconds in whole microseconds, up to the longest call.
bool milliseconds(const std::string& text, long long& us) {
    const std::size_t dot = text.find('.');
    long long whole = 0, fraction = 0;
    if (dot == std::string::npos || text.size() - dot != 4 || !number(text.substr(0, dot), whole) ||
        !number(text.substr(dot + 1), fraction))
        return false;
    us = whole * 1000 + fraction;
    return us <= longest_call_us;
}

bool read_words(const std::string& text, RecordedCall& call) {
    if (text == "-")
        return true;
    const std::vector<std::string> words = split(text, ' ');
    long long values[4];
    if (words.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!number(words[i], values[i]))
            return false;
    call.has_words = true;
    call.status = static_cast<int>(values[0]);
    call.error = static_cast<int>(values[1]);
    call.count = static_cast<int>(values[2]);
    call.count_long = static_cast<int>(values[3]);
    return true;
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

// A recording's line: the trace's seven fields, then the words and the call's duration.
bool read_call(const std::string& text, RecordedCall& call) {
    const std::optional<TraceLine> line = parse_trace_line(text, 2);
    if (!line || !driver_function(line->function) || !read_words(line->extra[0], call) ||
        !milliseconds(line->extra[1], call.duration_us))
        return false;
    std::optional<std::string> bytes = unescape(line->data);
    if (!bytes)
        return false;
    call.bytes = std::move(*bytes);
    call.sequence = line->sequence;
    call.function = line->function;
    call.args = line->args;
    call.result = static_cast<int>(line->result);
    return true;
}

std::string describe(const std::string& function, const std::string& args,
                     const std::string& written) {
    std::string text = function + " " + args;
    if (function == "ibwrt")
        text += " " + escape(written);
    return text;
}

} // namespace

std::vector<RecordedCall> load_recording(const std::string& file) {
    // The name is UTF-8, which a narrow name is not on Windows.
    std::ifstream in(std::filesystem::path(std::u8string(file.begin(), file.end())),
                     std::ios::binary);
    if (!in)
        throw ScenarioError(file + ": the recording cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_recording(text.str(), file);
}

std::vector<RecordedCall> parse_recording(const std::string& text, const std::string& file) {
    std::istringstream in(text);
    std::vector<RecordedCall> calls;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        RecordedCall call;
        if (!read_call(line, call))
            throw ScenarioError(file + ":" + std::to_string(number) + ": not a recorded call");
        if (call.function != "RegisterGpibGlobalsForThread" &&
            call.function != "UnregisterGpibGlobalsForThread")
            calls.push_back(std::move(call));
    }
    return calls;
}

const RecordedCall* Replay::next(const std::string& function, const std::string& args,
                                 const std::string& written) {
    if (diverged())
        return nullptr;
    const std::string got = describe(function, args, written);
    if (m_next >= m_calls.size()) {
        m_difference = m_file + ": the recording has ended, yet the program called " + got;
        return nullptr;
    }
    const RecordedCall& expected = m_calls[m_next];
    const std::string wanted = describe(expected.function, expected.args, expected.bytes);
    if (got != wanted) {
        m_difference = m_file + ": the program's call differs from recorded call " +
                       std::to_string(expected.sequence) + ": " + got + ", recorded " + wanted;
        return nullptr;
    }
    ++m_next;
    return &expected;
}

} // namespace sim
