#include "sim/trace_line.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

namespace sim {

std::string escape(const std::string& bytes) {
    std::string out = "\"";
    // Unsigned, or bytes from 0x80 up could turn negative and print as more than two hex digits.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char code[8];
                std::snprintf(code, sizeof code, "\\x%02X", c);
                out += code;
            }
        }
    }
    return out + "\"";
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Both no_data and an empty pair of quotes give an empty string; none means malformed text.
std::optional<std::string> unescape(const std::string& field) {
    if (field == no_data)
        return std::string();
    if (field.size() < 2 || field.front() != '"' || field.back() != '"')
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 1; i + 1 < field.size(); ++i) {
        const char c = field[i];
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A backslash just before the closing quote has nothing to escape: in "\" i is 1 and the
        // size 3.
        if (i + 2 >= field.size())
            return std::nullopt;
        const char e = field[++i];
        switch (e) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case '\\':
        case '"': bytes += e; break;
        case 'x': {
            // Both digits must lie before the closing quote. In "\x41" i is 2 and the size 6, so
            // they fit and give 4 * 16 + 1 = 65.
            if (i + 3 >= field.size())
                return std::nullopt;
            const int high = hex_digit(field[i + 1]), low = hex_digit(field[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return bytes;
}

// Integer arithmetic keeps the locale's decimal sign out: 1234567 gives "1234.567" and 5 gives
// "0.005". A negative time would put a second sign after the point.
std::string milliseconds_text(long long us) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", us / 1000, us % 1000);
    return text;
}

// Function, arguments and rule go in unescaped, so they must hold no tab or line end.
std::string format_trace_line(const TraceLine& line) {
    char result[16];
    std::snprintf(result, sizeof result, "\t0x%X\t", line.result);
    std::string text = std::to_string(line.sequence) + "\t" + milliseconds_text(line.time_us) +
                       "\t" + line.function + "\t" + line.args + "\t" + line.data + result +
                       line.rule;
    for (const std::string& field : line.extra)
        text += "\t" + field;
    return text + "\n";
}

namespace {

template <typename Number> bool read_number(const std::string& text, Number& value, int base = 10) {
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes no "0x" prefix, so it is required and skipped here.
    if (base == 16) {
        if (text.rfind("0x", 0) != 0)
            return false;
        first += 2;
    }
    auto [end, error] = std::from_chars(first, last, value, base);
    // Stopping short of the end is a failure too, so "12a" is no number.
    return error == std::errc() && end == last;
}

} // namespace

std::optional<TraceLine> parse_trace_line(const std::string& text, std::size_t extra_fields) {
    const std::size_t count = 7 + extra_fields;
    std::vector<std::string> fields;
    fields.reserve(count);
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find('\t', from);
        if (fields.size() == count)
            return std::nullopt;
        fields.emplace_back(text, from, to == std::string::npos ? std::string::npos : to - from);
        if (to == std::string::npos)
            break;
        from = to + 1;
    }
    if (fields.size() != count)
        return std::nullopt;
    TraceLine line;
    const std::string& time = fields[1];
    const std::size_t point = time.find('.');
    long long whole = 0;
    long long fraction = 0;
    if (!read_number(fields[0], line.sequence) || point == std::string::npos ||
        time.size() - point != 4 || !read_number(time.substr(0, point), whole) ||
        !read_number(time.substr(point + 1), fraction) || !read_number(fields[5], line.result, 16))
        return std::nullopt;
    // Milliseconds since the first call, not before it, and within what microseconds can count.
    if (whole < 0 || fraction < 0 || whole > std::numeric_limits<long long>::max() / 1000 - 1)
        return std::nullopt;
    line.time_us = whole * 1000 + fraction;
    line.function = fields[2];
    line.args = fields[3];
    line.data = fields[4];
    line.rule = fields[6];
    line.extra.assign(fields.begin() + 7, fields.end());
    return line;
}

} // namespace sim
