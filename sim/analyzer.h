// The simulated spectrum analyzer: its settings, its measurements and its IEEE 488.2 status,
// driven by the command texts the bus delivers. Plain standard C++ with a clock handed in, so
// the same model serves real and virtual time on every platform.
#pragma once

#include "sim/command_text.h"
#include "sim/settings.h"
#include "sim/status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Microseconds on the simulator's clock.
using Micros = long long;

struct AnalyzerOptions {
    // Answers come from the model; off, an unscripted query gets no reply at all.
    bool enabled = true;
    // Every level and spur the model reports follows from the seed and the settings alone.
    std::uint64_t seed = 1;
    // Appended to every answer message; EOI alone marks the end by default.
    std::string terminator;
    // One sweep, one range of the spurious table, or one harmonic. Virtual time makes it 0.
    Micros sweep_us = 200000;
    // The settings the analyzer is found in; a preset leaves them for its own.
    Settings power_on = preset_settings();
};

// One answer message, read as a whole by one read (or by several when it is longer).
struct AnswerMessage {
    std::string bytes;
    std::string rule; // what answered, for the trace: "model:SPURI?[2]"
};

struct WriteOutcome {
    std::vector<AnswerMessage> answers;
    // The analyzer accepts nothing more before this time (a take-sweep holds the bus).
    Micros busy_until = 0;
    // For the trace: "model", or the first error with the command that caused it.
    std::string rule = "model";
    // A query was written: what an earlier query left unread is dropped.
    bool query = false;
};

class Analyzer {
public:
    explicit Analyzer(const AnalyzerOptions& options);

    // Carries out one program message: commands separated by ';', at time `now`.
    WriteOutcome write(const std::string& text, Micros now);
    // A read found nothing to read: the controller asked without a query.
    void read_without_answer();

    int status_byte(Micros now);

private:
    struct Range {
        double start_hz = 0;
        double stop_hz = 0;
        double limit_db = 0;
        bool measured = false;
    };
    // One command being carried out, and what it gives back.
    struct Step {
        const Command& command;
        Micros now;
        WriteOutcome& out;
        std::string error; // an execution or a query error, for the trace
    };
    // A command that is no setting and no register alone.
    struct Action {
        const char* header;
        bool takes_args;
        // False: the parameters cannot be read (a command error).
        bool (Analyzer::*run)(Step&);
    };
    static const Action actions[];

    void preset();
    void advance(Micros now);
    void start_measurement(Micros now, long long units = 1);
    void complete_unit();
    Micros unit_duration() const;
    int harmonics() const { return static_cast<int>(m_settings.harmonics); }

    // False: the command is unknown or its parameters are malformed (a command error).
    bool execute(Step& step);
    std::optional<bool> execute_setting(Step& step);
    std::optional<bool> execute_register(Step& step);
    void forget(const Setting& setting, const Settings& before);
    void execution_error(Step& step);
    void query_error(Step& step);
    void answer(Step& step, const std::string& bytes);

    bool take_sweep(Step& step);
    bool sweep_mode(Step& step);
    bool preset_command(Step& step);
    bool command_set(Step& step);
    bool peak_search(Step& step);
    bool delete_ranges(Step& step);
    bool add_range(Step& step);
    bool operation_complete(Step& step);
    bool status_byte_query(Step& step);
    bool identify(Step& step);
    bool marker_query(Step& step);
    bool harmonics_query(Step& step);
    bool spurious_query(Step& step);

    double noise(std::uint64_t a, std::uint64_t b, std::uint64_t c) const;
    double offset() const { return m_settings.offset_on ? m_settings.offset_db : 0; }
    double marker_level(double frequency_hz) const;
    double harmonic_level(int order) const;
    void answer_range(Step& step, const Range& range);

    AnalyzerOptions m_options;

    Settings m_settings;
    bool m_continuous = true;
    std::vector<Range> m_ranges;
    bool m_marker_on = false;
    double m_marker_hz = 0;
    double m_marker_db = 0;

    // Measurements.
    bool m_running = false;
    Micros m_unit_end = 0;
    long long m_units_left = 0;
    std::size_t m_next_range = 0;
    bool m_harmonics_measured = false;

    StatusRegisters m_status;
};

} // namespace sim
