#include "sim/analyzer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace sim {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A command for the trace: printable, one line, short.
std::string shown(const std::string& command) {
    std::string out;
    for (char c : command.substr(0, 40))
        out += (c >= 0x20 && c < 0x7F && c != '"') ? c : '?';
    return "\"" + out + (command.size() > 40 ? "...\"" : "\"");
}

// Numbers in answers do not follow the process's locale: the program may set one.
std::string fixed(double value, int decimals) {
    char text[64];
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

enum class Unit { frequency, level, plain };

// A number with an optional unit suffix, "2.1GZ", "-13DB", "0 DB", "1000MZ"; none for text
// that is no such value.
std::optional<double> value(const std::string& text, Unit unit) {
    std::string t = upper(trim(text));
    std::size_t start = !t.empty() && t[0] == '+' ? 1 : 0;
    double number = 0;
    auto [end, error] = std::from_chars(t.data() + start, t.data() + t.size(), number);
    if (error != std::errc() || end == t.data() + start || !std::isfinite(number))
        return std::nullopt;
    std::string suffix = trim(t.substr(static_cast<std::size_t>(end - t.data())));
    if (suffix.empty())
        return number;
    if (unit == Unit::frequency) {
        if (suffix == "HZ")
            return number;
        if (suffix == "KZ")
            return number * 1e3;
        if (suffix == "MZ")
            return number * 1e6;
        if (suffix == "GZ")
            return number * 1e9;
    } else if (unit == Unit::level) {
        if (suffix == "DB" || suffix == "DM")
            return number;
    }
    return std::nullopt;
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A setting as a key of the noise; beyond the range of a whole number it saturates.
std::uint64_t key(double value) {
    return static_cast<std::uint64_t>(std::llround(std::clamp(value, -9e18, 9e18)));
}

} // namespace

Analyzer::Analyzer(const AnalyzerOptions& options) : m_options(options) {
    preset();
    start_measurement(0);
}

void Analyzer::preset() {
    m_continuous = true;
    m_centre_hz = 1.5e9;
    m_span_hz = 3e9;
    m_rbw_hz = 3e6;
    m_vbw_hz = 3e6;
    m_reference_db = 0;
    m_offset_on = false;
    m_offset_db = 0;
    m_detector = "NRM";
    m_scale_db = 10;
    m_table = 0;
    m_ranges.clear();
    m_next_range = 0;
    m_spurious_on = false;
    m_harmonics_on = false;
    m_harmonics = 5;
    m_fundamental_hz = 1e9;
    m_harmonics_measured = false;
    m_marker_on = false;
}

// Uniform in [0, 1), the same for the same seed and arguments.
double Analyzer::noise(std::uint64_t a, std::uint64_t b, std::uint64_t c) const {
    std::uint64_t x = mix(m_options.seed);
    x = mix(x ^ a);
    x = mix(x ^ b);
    x = mix(x ^ c);
    return static_cast<double>(x >> 11) / 9007199254740992.0;
}

double Analyzer::marker_level(double frequency_hz) const {
    // The comb line under the marker loses 1.5 dB per GHz; the jitter never undoes the slope.
    double level = -8.0 - 1.5 * frequency_hz / 1e9 + (noise(1, key(frequency_hz), 0) - 0.5) * 0.6;
    return level + (m_offset_on ? m_offset_db : 0);
}

double Analyzer::harmonic_level(int order) const {
    double jitter = noise(2, key(m_fundamental_hz), static_cast<std::uint64_t>(order));
    double level = order == 1 ? -3.0 + jitter * 0.4 : -33.0 - 10.0 * (order - 2) + jitter * 2 - 1;
    return level + (m_offset_on ? m_offset_db : 0);
}

Micros Analyzer::unit_duration() const {
    if (m_harmonics_on && !m_spurious_on)
        return m_options.sweep_us * m_harmonics;
    return m_options.sweep_us;
}

void Analyzer::start_measurement(Micros now, long long units) {
    m_running = true;
    m_units_left = units;
    m_unit_end = now + unit_duration();
}

void Analyzer::complete_unit() {
    m_operation_events |= operation_measurement_end;
    if (m_spurious_on && !m_ranges.empty()) {
        m_ranges[m_next_range % m_ranges.size()].measured = true;
        m_next_range = (m_next_range + 1) % m_ranges.size();
    } else if (m_harmonics_on) {
        m_harmonics_measured = true;
    }
}

// Ends every measurement unit due by `now`; a continuous sweep starts the next one. With
// no sweep time (virtual time) each look ends one unit, so a wait always sees an end.
void Analyzer::advance(Micros now) {
    while (m_running && now >= m_unit_end) {
        complete_unit();
        if (m_units_left > 1) {
            --m_units_left;
        } else if (!m_continuous) {
            m_running = false;
            m_units_left = 0;
            if (m_opc_pending) {
                m_esr |= esr_operation_complete;
                m_opc_pending = false;
            }
            break;
        }
        m_unit_end += unit_duration();
        if (unit_duration() == 0)
            break;
    }
}

int Analyzer::status_byte(Micros now) {
    advance(now);
    int stb = 0;
    if (m_operation_events & m_operation_enable)
        stb |= stb_operation;
    if (m_esr & m_ese)
        stb |= stb_event_status;
    if (stb & m_sre & ~stb_service_request)
        stb |= stb_service_request;
    return stb;
}

void Analyzer::read_without_answer() { m_esr |= esr_query_error; }

void Analyzer::answer(WriteOutcome& out, const std::string& query, const std::string& bytes) {
    std::size_t index = 0;
    for (const AnswerMessage& m : out.answers)
        index += m.rule.rfind("model:" + query, 0) == 0;
    std::string rule = "model:" + query;
    if (index > 0)
        rule += "[" + std::to_string(index) + "]";
    out.answers.push_back({bytes + m_options.terminator, rule});
}

WriteOutcome Analyzer::write(const std::string& text, Micros now) {
    WriteOutcome out;
    std::string first_error;
    for (const std::string& command : split(text, ';')) {
        if (command.empty())
            continue;
        advance(now);
        std::size_t i = command[0] == '*' ? 1 : 0;
        while (i < command.size() && is_letter(command[i]))
            ++i;
        if (i < command.size() && command[i] == '?')
            ++i;
        std::string header = upper(command.substr(0, i));
        std::string args = trim(command.substr(i));
        if (!args.empty() && args[0] == ',')
            args = trim(args.substr(1));
        if (!header.empty() && header.back() == '?')
            out.query = true;
        std::string error;
        bool known =
            header.size() > (command[0] == '*' ? 1u : 0u) && execute(header, args, now, out, error);
        if (!known) {
            m_esr |= esr_command_error;
            error = "command error " + shown(command);
        }
        if (!error.empty() && first_error.empty())
            first_error = error;
        now = std::max(now, out.busy_until);
    }
    if (!first_error.empty())
        out.rule = "model: " + first_error;
    return out;
}

bool Analyzer::execute(const std::string& header, const std::string& args, Micros now,
                       WriteOutcome& out, std::string& error) {
    auto execution_error = [&] {
        m_esr |= esr_execution_error;
        error = "execution error \"" + header + " " + args + "\"";
    };
    auto query_error = [&] {
        m_esr |= esr_query_error;
        error = "query error \"" + header + "\": nothing to answer";
    };
    auto on_off = [&](bool& flag) {
        std::string word = upper(args);
        if (word != "ON" && word != "OFF")
            return false;
        flag = word == "ON";
        return true;
    };
    auto frequency = [&](double& setting, bool allow_auto) {
        if (allow_auto && upper(args) == "AUTO")
            return true;
        auto v = value(args, Unit::frequency);
        if (!v)
            return false;
        if (*v < 0)
            execution_error();
        else
            setting = *v;
        return true;
    };

    // Take sweep: the bus waits until the measurement (every range of a spurious table, every
    // harmonic) has ended.
    if (header == "TS") {
        if (!args.empty())
            return false;
        start_measurement(
            now, m_spurious_on && !m_ranges.empty() ? static_cast<long long>(m_ranges.size()) : 1);
        out.busy_until = now + unit_duration() * m_units_left;
        advance(out.busy_until);
        return true;
    }
    if (header == "SI" || header == "CONTS") {
        if (!args.empty())
            return false;
        m_continuous = header == "CONTS";
        if (!m_running)
            start_measurement(now);
        return true;
    }
    if (header == "IP" || header == "*RST") {
        if (!args.empty())
            return false;
        preset();
        start_measurement(now);
        return true;
    }
    // The remote command set: this analyzer speaks only the one the program selects.
    if (header == "RFC")
        return upper(args) == "RFC1";
    if (header == "CF")
        return frequency(m_centre_hz, false);
    if (header == "SP")
        return frequency(m_span_hz, false);
    if (header == "RB")
        return frequency(m_rbw_hz, true);
    if (header == "VB")
        return frequency(m_vbw_hz, true);
    if (header == "RL") {
        auto v = value(args, Unit::level);
        if (v)
            m_reference_db = *v;
        return v.has_value();
    }
    if (header == "RO") {
        if (on_off(m_offset_on))
            return true;
        auto v = value(args, Unit::level);
        if (v)
            m_offset_db = *v;
        return v.has_value();
    }
    if (header == "DET") {
        std::string mode = upper(args);
        if (mode != "POS" && mode != "NEG" && mode != "SMP" && mode != "NRM")
            return false;
        m_detector = mode;
        return true;
    }
    if (header == "DY") {
        auto v = value(args, Unit::plain);
        if (!v)
            return false;
        if (*v <= 0)
            execution_error();
        else
            m_scale_db = *v;
        return true;
    }
    if (header == "PS") {
        if (!args.empty())
            return false;
        m_marker_on = true;
        m_marker_hz = m_centre_hz;
        m_marker_db = marker_level(m_centre_hz);
        return true;
    }
    if (header == "SPRTBL") {
        auto v = value(args, Unit::plain);
        if (!v)
            return false;
        m_table = static_cast<int>(*v);
        return true;
    }
    if (header == "SPRFDEL") {
        if (!args.empty())
            return false;
        m_ranges.clear();
        m_next_range = 0;
        return true;
    }
    if (header == "SPRFIN") {
        // Start, stop, resolution and video bandwidth, sweep time, attenuation, detector,
        // averaging, limit line. The model draws its spurs from start, stop and limit.
        std::vector<std::string> fields = split(args, ',');
        if (fields.size() != 9)
            return false;
        auto start = value(fields[0], Unit::frequency);
        auto stop = value(fields[1], Unit::frequency);
        auto limit = value(fields[8], Unit::level);
        if (!start || !stop || !limit)
            return false;
        for (std::size_t f = 2; f < 8; ++f)
            if (fields[f].empty())
                return false;
        if (*start < 0 || *stop <= *start)
            execution_error();
        else
            m_ranges.push_back({*start, *stop, *limit, false});
        return true;
    }
    if (header == "SPURI") {
        bool was_on = m_spurious_on;
        if (!on_off(m_spurious_on))
            return false;
        if (m_spurious_on && !was_on)
            for (Range& r : m_ranges)
                r.measured = false;
        return true;
    }
    if (header == "HARM") {
        bool was_on = m_harmonics_on;
        if (!on_off(m_harmonics_on))
            return false;
        if (m_harmonics_on && !was_on)
            m_harmonics_measured = false;
        return true;
    }
    if (header == "HARMNUM") {
        auto v = value(args, Unit::plain);
        if (!v || *v != std::floor(*v))
            return false;
        if (*v < 1 || *v > 10) {
            execution_error();
        } else {
            m_harmonics = static_cast<int>(*v);
            m_harmonics_measured = false;
        }
        return true;
    }
    if (header == "HRMFNDON") {
        double before = m_fundamental_hz;
        if (!frequency(m_fundamental_hz, false))
            return false;
        if (m_fundamental_hz <= 0) {
            m_fundamental_hz = before;
            execution_error();
        }
        m_harmonics_measured = m_harmonics_measured && before == m_fundamental_hz;
        return true;
    }
    if (header == "OPR") {
        auto v = value(args, Unit::plain);
        if (!v)
            return false;
        m_operation_enable = static_cast<int>(*v) & 0xFFFF;
        return true;
    }
    if (header == "*CLS") {
        if (!args.empty())
            return false;
        m_esr = 0;
        m_operation_events = 0;
        return true;
    }
    if (header == "*SRE" || header == "*ESE") {
        auto v = value(args, Unit::plain);
        if (!v)
            return false;
        if (*v < 0 || *v > 255)
            execution_error();
        else
            (header == "*SRE" ? m_sre : m_ese) = static_cast<int>(*v);
        return true;
    }
    if (header == "*OPC" || header == "*WAI" || header == "*OPC?") {
        if (!args.empty())
            return false;
        if (m_running && !m_continuous) {
            Micros end = m_unit_end + unit_duration() * (m_units_left - 1);
            if (header == "*OPC") {
                m_opc_pending = true;
            } else {
                out.busy_until = end;
                advance(end);
            }
        } else if (header == "*OPC") {
            m_esr |= esr_operation_complete;
        }
        if (header == "*OPC?")
            answer(out, header, "1");
        return true;
    }

    if (!args.empty() && header.back() == '?')
        return false;
    if (header == "*STB?") {
        answer(out, header, std::to_string(status_byte(now)));
    } else if (header == "*ESR?") {
        answer(out, header, std::to_string(m_esr));
        m_esr = 0;
    } else if (header == "*SRE?") {
        answer(out, header, std::to_string(m_sre));
    } else if (header == "*ESE?") {
        answer(out, header, std::to_string(m_ese));
    } else if (header == "*IDN?") {
        answer(out, header, "SIMULATED,SPECTRUM ANALYZER,0,1.00");
    } else if (header == "CF?" || header == "SP?" || header == "RB?" || header == "VB?") {
        double hz = header == "CF?"   ? m_centre_hz
                    : header == "SP?" ? m_span_hz
                    : header == "RB?" ? m_rbw_hz
                                      : m_vbw_hz;
        answer(out, header, scientific(hz, 6));
    } else if (header == "RL?" || header == "RO?" || header == "DY?") {
        double value = header == "RL?"   ? m_reference_db
                       : header == "RO?" ? m_offset_db
                                         : m_scale_db;
        answer(out, header, fixed(value, 2));
    } else if (header == "DET?") {
        answer(out, header, m_detector);
    } else if (header == "HARMNUM?") {
        answer(out, header, std::to_string(m_harmonics));
    } else if (header == "SPRTBL?") {
        answer(out, header, std::to_string(m_table));
    } else if (header == "MKF?") {
        if (!m_marker_on)
            query_error();
        else
            answer(out, header, scientific(m_marker_hz, 6));
    } else if (header == "MFL?") {
        if (!m_marker_on)
            query_error();
        else
            answer(out, header, fixed(m_marker_db, 2));
    } else if (header == "HARM?") {
        if (!m_harmonics_on) {
            query_error();
        } else if (!m_harmonics_measured) {
            answer(out, header, "0");
        } else {
            answer(out, header, std::to_string(m_harmonics));
            for (int order = 1; order <= m_harmonics; ++order)
                answer(out, header,
                       scientific(order * m_fundamental_hz, 6) + "," +
                           fixed(harmonic_level(order), 2));
        }
    } else if (header == "SPURI?") {
        if (!m_spurious_on) {
            query_error();
            return true;
        }
        answer(out, header, std::to_string(m_ranges.size()));
        for (const Range& r : m_ranges) {
            std::uint64_t range_key = key(r.start_hz) * 31 + key(r.stop_hz);
            int found = r.measured ? static_cast<int>(noise(3, range_key, 0) * 4) : 0;
            std::vector<std::pair<double, double>> spurs;
            for (int k = 1; k <= found; ++k) {
                double where = 0.05 + 0.9 * noise(4, range_key, static_cast<std::uint64_t>(k));
                double hz = std::round((r.start_hz + (r.stop_hz - r.start_hz) * where) / 1e3) * 1e3;
                double level =
                    r.limit_db - 3 - 20 * noise(5, range_key, static_cast<std::uint64_t>(k));
                spurs.push_back({hz, level + (m_offset_on ? m_offset_db : 0)});
            }
            std::sort(spurs.begin(), spurs.end());
            answer(out, header, std::to_string(found));
            for (const auto& [hz, level] : spurs)
                answer(out, header, scientific(hz, 6) + "," + fixed(level, 2));
        }
    } else {
        return false;
    }
    return true;
}

} // namespace sim
