/*
 * Turns a recording's text into a list of calls and plays that list back one call at a time.
 * load_recording reads the whole file and passes it to parse_recording, which splits a line into
 * fields, converts them and throws ScenarioError at the first line that does not fit. Replay::next
 * then compares the program's call with the next recorded one as text and moves on only when the
 * two are equal. The first difference is kept for good, and from then on no call is answered.
 */
#include "sim/replay.h"

#include "sim/scenario.h"
#include "sim/simulator.h"

#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Empty fields between separators are kept, so the positions read_call relies on do not shift. A
// separator at the very end adds no field: "a", tab, "b", tab gives two.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator))
        fields.push_back(field);
    return fields;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The trace's C escapes undone; false for a field that is not one.
bool unescape(const std::string& quoted, std::string& bytes) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return false;
    bytes.clear();
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            bytes += quoted[i];
            continue;
        }
        // The character after the backslash must lie before the closing quote; otherwise that
        // quote would be taken as the escaped character and the field would have no end.
        if (i + 2 >= quoted.size())
            return false;
        const char e = quoted[++i];
        switch (e) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case '\\':
        case '"': bytes += e; break;
        case 'x': {
            // Here i stands on the x, and both hex digits must come before the closing quote.
            // "\x0D" gives 0 * 16 + 13, the single byte 13.
            if (i + 3 >= quoted.size())
                return false;
            const int high = hex_digit(quoted[i + 1]), low = hex_digit(quoted[i + 2]);
            if (high < 0 || low < 0)
                return false;
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// A whole number in the recording: decimal digits, or hexadecimal ones after "0x", of no more
// than 32 bits; a driver's words and results are no wider.
bool number(const std::string& text, long long& value) {
    const bool hex = text.rfind("0x", 0) == 0;
    const std::string digits = hex ? text.substr(2) : text;
    // Limiting the digits first keeps the sum below far from overflow. Ten decimal digits can
    // still exceed 32 bits, as 9999999999 does, so the last line checks the value as well. A sign
    // is not a digit, so "-1" is refused.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u))
        return false;
    value = 0;
    for (char c : digits) {
        const int d = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0)
            return false;
        value = value * (hex ? 16 : 10) + d;
    }
    return value <= 0xFFFFFFFFLL;
}

// The longest a driver call can take: the longest time-out code's 1000 s. A recording that says
// more is no recording of a driver, and replaying it would hang the program.
constexpr long long longest_call_us = 1000LL * 1000 * 1000;

// "1.234" milliseconds in whole microseconds, up to the longest call.
bool milliseconds(const std::string& text, long long& us) {
    // The point must be followed by exactly three characters, which makes the fraction whole
    // microseconds: "1.234" gives 1 * 1000 + 234 = 1234, while "1.2" is refused. A carriage return
    // left at the end of the line also breaks this length.
    const std::size_t dot = text.find('.');
    long long whole = 0, fraction = 0;
    if (dot == std::string::npos || text.size() - dot != 4 || !number(text.substr(0, dot), whole) ||
        !number(text.substr(dot + 1), fraction))
        return false;
    us = whole * 1000 + fraction;
    return us <= longest_call_us;
}

bool read_words(const std::string& text, RecordedCall& call) {
    // A dash means the call has no words; has_words stays false and the four values keep their
    // zeros.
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
    // Values are read as unsigned 32-bit numbers and wrap when narrowed, so 0xFFFFFFFF becomes -1.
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

bool read_call(const std::string& line, RecordedCall& call) {
    const std::vector<std::string> f = split(line, '\t');
    long long sequence = 0, result = 0;
    // The field count is tested first because the other tests index into f. Fields 1 and 6 are not
    // looked at, so their content cannot make a line fail.
    if (f.size() != 9 || !number(f[0], sequence) || !number(f[5], result) ||
        !milliseconds(f[8], call.duration_us) || !read_words(f[7], call) || !driver_function(f[2]))
        return false;
    if (f[4] != "-" && !unescape(f[4], call.bytes))
        return false;
    call.sequence = static_cast<long>(sequence);
    call.function = f[2];
    call.args = f[3];
    call.result = static_cast<int>(result);
    return true;
}

// Builds the text by which two calls are compared and reported. Only ibwrt includes the bytes: for
// a read they are the recorded answer, which the program cannot supply when it calls.
std::string describe(const std::string& function, const std::string& args,
                     const std::string& written) {
    std::string text = function + " " + args;
    if (function == "ibwrt")
        text += " " + escape(written);
    return text;
}

} // namespace

std::vector<RecordedCall> load_recording(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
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
    // Blank lines and comments are counted too, so the number in the message is the line's place
    // in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        RecordedCall call;
        if (!read_call(line, call))
            throw ScenarioError(file + ":" + std::to_string(number) + ": not a recorded call");
        // Registration lines are dropped only after read_call has accepted them, so a malformed
        // one still stops the load.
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
    // An empty recording ends up here on the program's first call. A program that stops before the
    // recording's end is not reported.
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
    // The pointer leads into m_calls, which does not change after construction, so it holds as
    // long as this Replay stays where it is.
    return &expected;
}

} // namespace sim
