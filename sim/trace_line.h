// One line of a driver's trace, one line per driver call: the stand-in and the benchmarks'
// driver write it, the tests read it. Seven fields apart by tabs: sequence number, milliseconds
// since the first call, function, arguments, the bytes written or read, result, and which
// scenario entry or model rule answered.
#pragma once

#include <optional>
#include <string>

namespace sim {

// The bytes field of a call that moves no bytes.
inline constexpr const char* no_data = "-";

// Bytes as the trace shows them: C escapes, in double quotes.
std::string escape(const std::string& bytes);
// The bytes of a trace's bytes field; none for no_data.
std::string unescape(const std::string& field);

struct TraceLine {
    long sequence = 0; // the first call is 1
    long long time_us = 0;
    std::string function;
    std::string args;
    std::string data = no_data; // escape(bytes), or no_data
    unsigned result = 0;
    std::string rule;

    double time_ms() const { return static_cast<double>(time_us) / 1000; }
};

// The line and its line end. Numbers are written without the locale, which the program that
// loaded the driver may have set.
std::string format_trace_line(const TraceLine& line);
// None for a text that is not such a line.
std::optional<TraceLine> parse_trace_line(const std::string& text);

} // namespace sim
