// Reading and writing the analyzer's command text: program messages split into commands, numbers
// with their units, and the number formats of its answers. Nothing here follows the process's
// locale, which the program may set.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

std::string trim(const std::string& text);
std::string upper(std::string text);
// The parts between separators, each trimmed; an empty text is one empty part.
std::vector<std::string> split(const std::string& text, char separator);

// One command of a program message: "CF1000MZ", "HRMFNDON, 2GZ", "*SRE?".
struct Command {
    std::string header; // upper case: a leading '*', letters, a trailing '?'
    std::string args;   // trimmed, a comma after the header dropped

    bool is_query() const { return !header.empty() && header.back() == '?'; }
    // False for a header of nothing but '*' or '?': no command has one.
    bool is_named() const;
};
Command read_command(const std::string& text);

// A command for the trace: printable, one line, short, in double quotes.
std::string shown(const std::string& command);

enum class Unit { frequency, level, plain };

// A number with an optional unit suffix, "2.1GZ", "-13DB", "0 DB", "1000MZ", in Hz or dB;
// none for text that is no such value.
std::optional<double> read_value(const std::string& text, Unit unit);

// Answer formats: "-9.59", "1.500000E+09", "3".
std::string fixed(double value, int decimals);
std::string scientific(double value, int decimals);
std::string whole(double value);

} // namespace sim
