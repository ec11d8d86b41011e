#include "driver_kit/recording.h"

#include "driver_kit/status.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#endif

#ifndef ORVANEL_VERSION_TEXT
#error "the build names the program's version"
#endif

namespace driver_kit {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view header_mark = "#\tOrvanel recording";

// The fields of `text` between the separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find(separator, from);
        fields.push_back(text.substr(from, to == std::string_view::npos ? to : to - from));
        if (to == std::string_view::npos)
            return fields;
        from = to + 1;
    }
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

// Decimal digits alone, the whole text, into `value`.
template <typename Number> bool decimal(std::string_view text, Number& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A word or a result: decimal digits, or hexadecimal ones after "0x", of no more than 32 bits;
// a driver's words and results are no wider.
bool word(std::string_view text, unsigned& value) {
    const bool is_hex = text.substr(0, 2) == "0x";
    const std::string_view digits = is_hex ? text.substr(2) : text;
    if (digits.empty() || digits.front() == '-' || digits.front() == '+')
        return false;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, is_hex ? 16 : 10);
    return error == std::errc() && end == digits.data() + digits.size();
}

// "1.234" milliseconds in whole microseconds, not below 0 and within what microseconds count.
bool milliseconds(std::string_view text, long long& us) {
    const std::size_t dot = text.find('.');
    long long whole = 0, fraction = 0;
    if (dot == std::string_view::npos || text.size() - dot != 4 ||
        !decimal(text.substr(0, dot), whole) || !decimal(text.substr(dot + 1), fraction) ||
        whole > std::numeric_limits<long long>::max() / 1000 - 1)
        return false;
    us = whole * 1000 + fraction;
    return true;
}

bool read_words(std::string_view text, std::optional<Words>& words) {
    if (text == no_data)
        return true;
    const std::vector<std::string_view> parts = split(text, ' ');
    unsigned values[4];
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!word(parts[i], values[i]))
            return false;
    words = Words{static_cast<int>(values[0]), static_cast<int>(values[1]),
                  static_cast<int>(values[2]), static_cast<int>(values[3])};
    return true;
}

constexpr struct {
    const char* name;
    Field field;
} field_names[] = {
    {"sequence", Field::sequence}, {"time", Field::time},   {"function", Field::function},
    {"args", Field::args},         {"data", Field::data},   {"result", Field::result},
    {"rule", Field::rule},         {"words", Field::words}, {"duration", Field::duration},
    {"text", Field::text},
};

// The bytes into `out`: `quoted`, as the data field shows them (escape()); else as the text
// field, the printable ones as they are, without quotes.
void append_escaped(std::string& out, std::string_view bytes, bool quoted) {
    static const char digits[] = "0123456789ABCDEF";
    if (quoted)
        out += '"';
    for (unsigned char c : bytes) {
        const char* escaped = nullptr;
        switch (c) {
        case '\r': escaped = "\\r"; break;
        case '\n': escaped = "\\n"; break;
        case '\t': escaped = "\\t"; break;
        case '\\': escaped = quoted ? "\\\\" : nullptr; break;
        case '"': escaped = quoted ? "\\\"" : nullptr; break;
        default: break;
        }
        if (escaped) {
            out += escaped;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            const char code[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
            out.append(code, 4);
        }
    }
    if (quoted)
        out += '"';
}

template <typename Number> void append_number(std::string& out, Number value, int base = 10) {
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, base);
    out.append(text, end);
}

void append_hex(std::string& out, unsigned value) {
    const std::size_t at = out.size();
    out += "0x";
    append_number(out, value, 16);
    for (std::size_t i = at + 2; i < out.size(); ++i)
        if (out[i] >= 'a' && out[i] <= 'f')
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
}

// Microseconds as milliseconds with three decimals.
void append_milliseconds(std::string& out, long long us) {
    append_number(out, us / 1000);
    const long long fraction = us % 1000;
    out += '.';
    out += static_cast<char>('0' + fraction / 100);
    out += static_cast<char>('0' + fraction / 10 % 10);
    out += static_cast<char>('0' + fraction % 10);
}

void append_field(std::string& out, const CallLine& line, Field field) {
    switch (field) {
    case Field::sequence: append_number(out, line.sequence); return;
    case Field::time: append_milliseconds(out, line.time_us); return;
    case Field::function: out += line.function; return;
    case Field::args: out += line.args; return;
    case Field::data:
        if (line.bytes)
            append_escaped(out, *line.bytes, true);
        else
            out += no_data;
        return;
    case Field::result: append_hex(out, line.result); return;
    case Field::rule: out += line.rule; return;
    case Field::words:
        if (!line.words) {
            out += no_data;
            return;
        }
        append_hex(out, static_cast<unsigned>(line.words->status));
        for (int value : {line.words->error, line.words->count, line.words->count_long}) {
            out += ' ';
            append_number(out, value);
        }
        return;
    case Field::duration: append_milliseconds(out, line.duration_us); return;
    case Field::text:
        if (line.bytes)
            append_escaped(out, *line.bytes, false);
        return;
    }
}

#ifndef _WIN32
fs::path variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? fs::path(value) : fs::path();
}
#endif

} // namespace

std::string escape(std::string_view bytes) {
    std::string out;
    append_escaped(out, bytes, true);
    return out;
}

std::optional<std::string> unescape(std::string_view field) {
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

std::string milliseconds_text(long long us) {
    std::string text;
    append_milliseconds(text, us);
    return text;
}

std::optional<Field> field_named(std::string_view name) {
    for (const auto& f : field_names)
        if (name == f.name)
            return f.field;
    return std::nullopt;
}

std::string field_text(const CallLine& line, Field field) {
    std::string text;
    append_field(text, line, field);
    return text;
}

std::string fields_text(const CallLine& line, const std::vector<Field>& fields) {
    std::string text;
    for (Field field : fields) {
        if (!text.empty())
            text += '\t';
        append_field(text, line, field);
    }
    return text;
}

std::string line_text(const CallLine& line) {
    std::string text;
    text.reserve(96 + line.args.size() + line.rule.size() + (line.bytes ? line.bytes->size() : 0));
    const std::size_t count = line.recorded ? recording_fields : trace_fields;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += '\t';
        append_field(text, line, static_cast<Field>(i));
    }
    text += '\n';
    return text;
}

std::optional<CallLine> read_line(std::string_view text) {
    if (is_note(text))
        return std::nullopt;
    const std::vector<std::string_view> fields = split(text, '\t');
    if (fields.size() != trace_fields && fields.size() != recording_fields)
        return std::nullopt;
    auto at = [&](Field f) { return fields[static_cast<std::size_t>(f)]; };
    CallLine line;
    const std::string_view result = at(Field::result);
    if (!decimal(at(Field::sequence), line.sequence) ||
        !milliseconds(at(Field::time), line.time_us) || at(Field::function).empty() ||
        at(Field::args).empty() || result.substr(0, 2) != "0x" || !word(result, line.result))
        return std::nullopt;
    line.function = at(Field::function);
    line.args = at(Field::args);
    line.rule = at(Field::rule);
    if (at(Field::data) != no_data) {
        line.bytes = unescape(at(Field::data));
        if (!line.bytes)
            return std::nullopt;
    }
    if (fields.size() == recording_fields) {
        line.recorded = true;
        if (!read_words(at(Field::words), line.words) ||
            !milliseconds(at(Field::duration), line.duration_us) ||
            line.duration_us > longest_limit.count())
            return std::nullopt;
    }
    return line;
}

bool is_note(std::string_view line) { return !line.empty() && line.front() == '#'; }

std::string note_text(std::string_view kind, std::string_view text) {
    std::string line = "#\t" + std::string(kind) + "\t" + std::string(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line + "\n";
}

std::string this_program() { return "Orvanel " ORVANEL_VERSION_TEXT; }

std::string header_text(const RecordingHeader& header) {
    std::string line = std::string(header_mark) + "\tstarted " + header.started + "\tdriver " +
                       header.driver + "\tprogram " + header.program;
    // A line end in a path would begin another line.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line + "\n";
}

std::optional<RecordingHeader> read_header(std::string_view line) {
    if (!begins_as_recording(line))
        return std::nullopt;
    RecordingHeader header;
    const struct {
        std::string_view key;
        std::string& value;
    } keys[] = {
        {"started ", header.started}, {"driver ", header.driver}, {"program ", header.program}};
    for (std::string_view field : split(line, '\t'))
        for (const auto& k : keys)
            if (field.substr(0, k.key.size()) == k.key)
                k.value = field.substr(k.key.size());
    return header;
}

bool begins_as_recording(std::string_view first_bytes) {
    return first_bytes.substr(0, header_mark.size()) == header_mark;
}

std::size_t recording_mark_size() { return header_mark.size(); }

#ifdef _WIN32
fs::path recordings_folder() {
    PWSTR text = nullptr;
    fs::path documents;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &text)))
        documents = text;
    CoTaskMemFree(text);
    return documents.empty() ? fs::path() : documents / "Orvanel" / "Recordings";
}
#else
// $XDG_DATA_HOME, else its default below the home folder.
fs::path recordings_folder() {
    fs::path data = variable("XDG_DATA_HOME");
    if (!data.is_absolute()) {
        const fs::path home = variable("HOME");
        if (home.empty())
            return {};
        data = home / ".local/share";
    }
    return data / "orvanel" / "recordings";
}
#endif

} // namespace driver_kit
