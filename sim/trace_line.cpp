#include "sim/trace_line.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace sim {

std::string escape(const std::string& bytes) {
    std::string out = "\"";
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

std::string unescape(const std::string& field) {
    if (field.size() < 2 || field.front() != '"' || field.back() != '"')
        return {};
    std::string out;
    for (std::size_t i = 1; i + 1 < field.size(); ++i) {
        char c = field[i];
        if (c != '\\' || i + 2 >= field.size()) {
            out += c;
            continue;
        }
        char e = field[++i];
        switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
            unsigned value = 0;
            const char* first = field.data() + i + 1;
            const char* last = field.data() + std::min(i + 3, field.size() - 1);
            auto [end, error] = std::from_chars(first, last, value, 16);
            out += static_cast<char>(error == std::errc() ? value : 0);
            i += static_cast<std::size_t>(end - first);
            break;
        }
        default: out += e;
        }
    }
    return out;
}

std::string format_trace_line(const TraceLine& line) {
    char head[64];
    std::snprintf(head, sizeof head, "%ld\t%lld.%03lld\t", line.sequence, line.time_us / 1000,
                  line.time_us % 1000);
    char result[16];
    std::snprintf(result, sizeof result, "\t0x%X\t", line.result);
    return head + line.function + "\t" + line.args + "\t" + line.data + result + line.rule + "\n";
}

namespace {

template <typename Number> bool read_number(const std::string& text, Number& value, int base = 10) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (base == 16) {
        if (text.rfind("0x", 0) != 0)
            return false;
        first += 2;
    }
    auto [end, error] = std::from_chars(first, last, value, base);
    return error == std::errc() && end == last;
}

} // namespace

std::optional<TraceLine> parse_trace_line(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() != 7)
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
    line.time_us = whole * 1000 + fraction;
    line.function = fields[2];
    line.args = fields[3];
    line.data = fields[4];
    line.rule = fields[6];
    return line;
}

} // namespace sim
