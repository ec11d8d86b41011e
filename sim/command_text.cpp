#include "sim/command_text.h"

#include <charconv>
#include <cmath>

namespace sim {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Suffix {
    Unit unit;
    const char* text;
    double scale;
};

const Suffix suffixes[] = {
    {Unit::frequency, "HZ", 1},   {Unit::frequency, "KZ", 1e3}, {Unit::frequency, "MZ", 1e6},
    {Unit::frequency, "GZ", 1e9}, {Unit::level, "DB", 1},       {Unit::level, "DM", 1},
};

} // namespace

std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = text.find(separator, begin);
        parts.push_back(trim(text.substr(begin, end - begin)));
        if (end == std::string::npos)
            return parts;
        begin = end + 1;
    }
}

bool Command::is_named() const { return header.size() > (header.rfind('*', 0) == 0 ? 1u : 0u); }

Command read_command(const std::string& text) {
    Command command;
    std::size_t i = !text.empty() && text[0] == '*' ? 1 : 0;
    while (i < text.size() && is_letter(text[i]))
        ++i;
    if (i < text.size() && text[i] == '?')
        ++i;
    command.header = upper(text.substr(0, i));
    command.args = trim(text.substr(i));
    if (!command.args.empty() && command.args[0] == ',')
        command.args = trim(command.args.substr(1));
    return command;
}

std::string shown(const std::string& command) {
    std::string out;
    for (char c : command.substr(0, 40))
        out += (c >= 0x20 && c < 0x7F && c != '"') ? c : '?';
    return "\"" + out + (command.size() > 40 ? "...\"" : "\"");
}

std::optional<double> read_value(const std::string& text, Unit unit) {
    std::string t = upper(trim(text));
    std::size_t start = !t.empty() && t[0] == '+' ? 1 : 0;
    double number = 0;
    auto [end, error] = std::from_chars(t.data() + start, t.data() + t.size(), number);
    if (error != std::errc() || end == t.data() + start || !std::isfinite(number))
        return std::nullopt;
    std::string suffix = trim(t.substr(static_cast<std::size_t>(end - t.data())));
    if (suffix.empty())
        return number;
    for (const Suffix& s : suffixes)
        if (s.unit == unit && suffix == s.text)
            return number * s.scale;
    return std::nullopt;
}

std::string fixed(double value, int decimals) {
    char text[400];
    auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

std::string scientific(double value, int decimals) {
    char text[64];
    auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, decimals);
    std::string out(text, result.ptr);
    for (char& c : out)
        if (c == 'e')
            c = 'E';
    return out;
}

std::string whole(double value) { return fixed(std::trunc(value) + 0.0, 0); }

} // namespace sim
