#include "sim/analyzer.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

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

// Every command that is no setting and no register alone. A command without parameters that
// is given some is a command error.
const Analyzer::Action Analyzer::actions[] = {
    {"TS", false, &Analyzer::take_sweep},           {"SI", false, &Analyzer::sweep_mode},
    {"CONTS", false, &Analyzer::sweep_mode},        {"IP", false, &Analyzer::preset_command},
    {"*RST", false, &Analyzer::preset_command},     {"RFC", true, &Analyzer::command_set},
    {"PS", false, &Analyzer::peak_search},          {"SPRFDEL", false, &Analyzer::delete_ranges},
    {"SPRFIN", true, &Analyzer::add_range},         {"*OPC", false, &Analyzer::operation_complete},
    {"*WAI", false, &Analyzer::operation_complete}, {"*OPC?", false, &Analyzer::operation_complete},
    {"*STB?", false, &Analyzer::status_byte_query}, {"*IDN?", false, &Analyzer::identify},
    {"MKF?", false, &Analyzer::marker_query},       {"MFL?", false, &Analyzer::marker_query},
    {"HARM?", false, &Analyzer::harmonics_query},   {"SPURI?", false, &Analyzer::spurious_query},
};

Analyzer::Analyzer(const AnalyzerOptions& options) : m_options(options) {
    preset();
    m_settings = options.power_on;
    start_measurement(0);
}

void Analyzer::preset() {
    m_continuous = true;
    m_settings = preset_settings();
    m_ranges.clear();
    m_next_range = 0;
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
    return level + offset();
}

double Analyzer::harmonic_level(int order) const {
    double jitter = noise(2, key(m_settings.fundamental_hz), static_cast<std::uint64_t>(order));
    double level = order == 1 ? -3.0 + jitter * 0.4 : -33.0 - 10.0 * (order - 2) + jitter * 2 - 1;
    return level + offset();
}

Micros Analyzer::unit_duration() const {
    if (m_settings.harmonics_on && !m_settings.spurious_on)
        return m_options.sweep_us * harmonics();
    return m_options.sweep_us;
}

void Analyzer::start_measurement(Micros now, long long units) {
    m_running = true;
    m_units_left = units;
    m_unit_end = now + unit_duration();
}

void Analyzer::complete_unit() {
    m_status.operation_event(operation_measurement_end);
    if (m_settings.spurious_on && !m_ranges.empty()) {
        m_ranges[m_next_range % m_ranges.size()].measured = true;
        m_next_range = (m_next_range + 1) % m_ranges.size();
    } else if (m_settings.harmonics_on) {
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
            m_status.single_measurement_ended();
            break;
        }
        m_unit_end += unit_duration();
        if (unit_duration() == 0)
            break;
    }
}

int Analyzer::status_byte(Micros now) {
    advance(now);
    return m_status.status_byte();
}

void Analyzer::read_without_answer() { m_status.raise(esr_query_error); }

WriteOutcome Analyzer::write(const std::string& text, Micros now) {
    WriteOutcome out;
    std::string first_error;
    for (const std::string& part : split(text, ';')) {
        if (part.empty())
            continue;
        advance(now);
        const Command command = read_command(part);
        if (command.is_query())
            out.query = true;
        Step step{command, now, out, {}};
        if (!command.is_named() || !execute(step)) {
            m_status.raise(esr_command_error);
            step.error = "command error " + shown(part);
        }
        if (!step.error.empty() && first_error.empty())
            first_error = step.error;
        now = std::max(now, out.busy_until);
    }
    if (!first_error.empty())
        out.rule = "model: " + first_error;
    return out;
}

// Settings first, then the registers, then every other command, each from its table.
bool Analyzer::execute(Step& step) {
    if (std::optional<bool> done = execute_setting(step))
        return *done;
    if (std::optional<bool> done = execute_register(step))
        return *done;
    const Command& command = step.command;
    for (const Action& action : actions) {
        if (command.header != action.header)
            continue;
        if (!action.takes_args && !command.args.empty())
            return false;
        return (this->*action.run)(step);
    }
    return false;
}

// None: no setting has this command (or, for a query, answers it).
std::optional<bool> Analyzer::execute_setting(Step& step) {
    const Command& command = step.command;
    if (command.is_query()) {
        const std::string header = command.header.substr(0, command.header.size() - 1);
        for (const Setting& setting : setting_table()) {
            if (header != setting.header || setting.answer == Answer::none)
                continue;
            if (!command.args.empty())
                return false;
            answer(step, sim::answer(setting, m_settings));
            return true;
        }
        return std::nullopt;
    }
    bool known = false;
    for (const Setting& setting : setting_table()) {
        if (command.header != setting.header)
            continue;
        known = true;
        const Settings before = m_settings;
        switch (apply(setting, command.args, m_settings)) {
        case Applied::unreadable: continue;
        case Applied::out_of_range: execution_error(step); return true;
        case Applied::kept: return true;
        case Applied::set: forget(setting, before); return true;
        }
    }
    return known ? std::optional<bool>(false) : std::nullopt;
}

std::optional<bool> Analyzer::execute_register(Step& step) {
    std::optional<RegisterOutcome> outcome = m_status.execute(step.command);
    if (!outcome)
        return std::nullopt;
    if (outcome->out_of_range)
        execution_error(step);
    if (outcome->answer)
        answer(step, std::to_string(*outcome->answer));
    return outcome->readable;
}

// What was measured under the old setting is not what the new one would measure.
void Analyzer::forget(const Setting& setting, const Settings& before) {
    const bool switched_on = setting.flag && m_settings.*setting.flag && !(before.*setting.flag);
    const bool changed = setting.number && m_settings.*setting.number != before.*setting.number;
    switch (setting.forgets) {
    case Forgets::nothing: break;
    case Forgets::ranges_when_switched_on:
        if (switched_on)
            for (Range& r : m_ranges)
                r.measured = false;
        break;
    case Forgets::harmonics_when_switched_on:
        m_harmonics_measured = m_harmonics_measured && !switched_on;
        break;
    case Forgets::harmonics_when_set: m_harmonics_measured = false; break;
    case Forgets::harmonics_when_changed:
        m_harmonics_measured = m_harmonics_measured && !changed;
        break;
    }
}

void Analyzer::execution_error(Step& step) {
    m_status.raise(esr_execution_error);
    step.error = "execution error \"" + step.command.header + " " + step.command.args + "\"";
}

void Analyzer::query_error(Step& step) {
    m_status.raise(esr_query_error);
    step.error = "query error \"" + step.command.header + "\": nothing to answer";
}

// Each message of an answer names its query, the further ones with their number.
void Analyzer::answer(Step& step, const std::string& bytes) {
    const std::string& query = step.command.header;
    std::size_t index = 0;
    for (const AnswerMessage& m : step.out.answers)
        index += m.rule.rfind("model:" + query, 0) == 0;
    std::string rule = "model:" + query;
    if (index > 0)
        rule += "[" + std::to_string(index) + "]";
    step.out.answers.push_back({bytes + m_options.terminator, rule});
}

// Take sweep: the bus waits until the measurement (every range of a spurious table, every
// harmonic) has ended.
bool Analyzer::take_sweep(Step& step) {
    const bool by_range = m_settings.spurious_on && !m_ranges.empty();
    start_measurement(step.now, by_range ? static_cast<long long>(m_ranges.size()) : 1);
    step.out.busy_until = step.now + unit_duration() * m_units_left;
    advance(step.out.busy_until);
    return true;
}

bool Analyzer::sweep_mode(Step& step) {
    m_continuous = step.command.header == "CONTS";
    if (!m_running)
        start_measurement(step.now);
    return true;
}

bool Analyzer::preset_command(Step& step) {
    preset();
    start_measurement(step.now);
    return true;
}

// The remote command set: this analyzer speaks only the one the program selects.
bool Analyzer::command_set(Step& step) { return upper(step.command.args) == "RFC1"; }

bool Analyzer::peak_search(Step&) {
    m_marker_on = true;
    m_marker_hz = m_settings.centre_hz;
    m_marker_db = marker_level(m_settings.centre_hz);
    return true;
}

bool Analyzer::delete_ranges(Step&) {
    m_ranges.clear();
    m_next_range = 0;
    return true;
}

// Start, stop, resolution and video bandwidth, sweep time, attenuation, detector, averaging,
// limit line. The model draws its spurs from start, stop and limit.
bool Analyzer::add_range(Step& step) {
    std::vector<std::string> fields = split(step.command.args, ',');
    if (fields.size() != 9)
        return false;
    auto start = read_value(fields[0], Unit::frequency);
    auto stop = read_value(fields[1], Unit::frequency);
    auto limit = read_value(fields[8], Unit::level);
    if (!start || !stop || !limit)
        return false;
    for (std::size_t f = 2; f < 8; ++f)
        if (fields[f].empty())
            return false;
    if (*start < 0 || *stop <= *start)
        execution_error(step);
    else
        m_ranges.push_back({*start, *stop, *limit, false});
    return true;
}

// Set at once, or when a single measurement in progress ends; "*WAI" and "*OPC?" hold the bus
// until then.
bool Analyzer::operation_complete(Step& step) {
    const std::string& header = step.command.header;
    if (m_running && !m_continuous) {
        Micros end = m_unit_end + unit_duration() * (m_units_left - 1);
        if (header == "*OPC") {
            m_status.hold_operation_complete();
        } else {
            step.out.busy_until = end;
            advance(end);
        }
    } else if (header == "*OPC") {
        m_status.raise(esr_operation_complete);
    }
    if (header == "*OPC?")
        answer(step, "1");
    return true;
}

bool Analyzer::status_byte_query(Step& step) {
    answer(step, std::to_string(status_byte(step.now)));
    return true;
}

bool Analyzer::identify(Step& step) {
    answer(step, "SIMULATED,SPECTRUM ANALYZER,0,1.00");
    return true;
}

// The marker's frequency or level, after a peak search.
bool Analyzer::marker_query(Step& step) {
    if (!m_marker_on)
        query_error(step);
    else if (step.command.header == "MKF?")
        answer(step, scientific(m_marker_hz, 6));
    else
        answer(step, fixed(m_marker_db, 2));
    return true;
}

bool Analyzer::harmonics_query(Step& step) {
    if (!m_settings.harmonics_on) {
        query_error(step);
    } else if (!m_harmonics_measured) {
        answer(step, "0");
    } else {
        answer(step, std::to_string(harmonics()));
        for (int order = 1; order <= harmonics(); ++order)
            answer(step, scientific(order * m_settings.fundamental_hz, 6) + "," +
                             fixed(harmonic_level(order), 2));
    }
    return true;
}

bool Analyzer::spurious_query(Step& step) {
    if (!m_settings.spurious_on) {
        query_error(step);
        return true;
    }
    answer(step, std::to_string(m_ranges.size()));
    for (const Range& r : m_ranges)
        answer_range(step, r);
    return true;
}

// A range's spur count, then its spurs ascending in frequency; none before it is measured.
void Analyzer::answer_range(Step& step, const Range& r) {
    std::uint64_t range_key = key(r.start_hz) * 31 + key(r.stop_hz);
    int found = r.measured ? static_cast<int>(noise(3, range_key, 0) * 4) : 0;
    std::vector<std::pair<double, double>> spurs;
    for (int k = 1; k <= found; ++k) {
        double where = 0.05 + 0.9 * noise(4, range_key, static_cast<std::uint64_t>(k));
        double hz = std::round((r.start_hz + (r.stop_hz - r.start_hz) * where) / 1e3) * 1e3;
        double level = r.limit_db - 3 - 20 * noise(5, range_key, static_cast<std::uint64_t>(k));
        spurs.push_back({hz, level + offset()});
    }
    std::sort(spurs.begin(), spurs.end());
    answer(step, std::to_string(found));
    for (const auto& [hz, level] : spurs)
        answer(step, scientific(hz, 6) + "," + fixed(level, 2));
}

} // namespace sim
