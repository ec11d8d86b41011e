// The simulated spectrum analyzer: its settings, its measurements and its IEEE 488.2 status,
// driven by the command texts the bus delivers. Plain standard C++ with a clock handed in, so
// the same model serves real and virtual time on every platform.
#pragma once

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

// Bits of the status byte and of the standard event status register.
inline constexpr int stb_operation = 0x80;
inline constexpr int stb_service_request = 0x40;
inline constexpr int stb_event_status = 0x20;
inline constexpr int esr_operation_complete = 0x01;
inline constexpr int esr_query_error = 0x04;
inline constexpr int esr_device_error = 0x08;
inline constexpr int esr_execution_error = 0x10;
inline constexpr int esr_command_error = 0x20;
// The operation event that "OPR 8" enables: a sweep, a range or a harmonics measurement ended.
inline constexpr int operation_measurement_end = 0x08;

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

    void preset();
    void advance(Micros now);
    void start_measurement(Micros now, long long units = 1);
    void complete_unit();
    Micros unit_duration() const;
    // False: the command is unknown or its parameters are malformed (a command error); an
    // execution error is recorded in `error` with the command still accepted as a command.
    bool execute(const std::string& header, const std::string& args, Micros now, WriteOutcome& out,
                 std::string& error);
    void answer(WriteOutcome& out, const std::string& query, const std::string& bytes);
    double noise(std::uint64_t a, std::uint64_t b, std::uint64_t c) const;
    double marker_level(double frequency_hz) const;
    double harmonic_level(int order) const;

    AnalyzerOptions m_options;

    // Settings.
    bool m_continuous = true;
    double m_centre_hz = 0;
    double m_span_hz = 0;
    double m_rbw_hz = 0;
    double m_vbw_hz = 0;
    double m_reference_db = 0;
    bool m_offset_on = false;
    double m_offset_db = 0;
    std::string m_detector;
    double m_scale_db = 0;
    int m_table = 0;
    std::vector<Range> m_ranges;
    bool m_spurious_on = false;
    bool m_harmonics_on = false;
    int m_harmonics = 0;
    double m_fundamental_hz = 0;
    bool m_marker_on = false;
    double m_marker_hz = 0;
    double m_marker_db = 0;

    // Measurements.
    bool m_running = false;
    Micros m_unit_end = 0;
    long long m_units_left = 0;
    std::size_t m_next_range = 0;
    bool m_harmonics_measured = false;
    bool m_opc_pending = false;

    // IEEE 488.2 status; the event status enable starts with every event reporting.
    int m_esr = 0;
    int m_ese = 0xFF;
    int m_sre = 0;
    int m_operation_events = 0;
    int m_operation_enable = 0;
};

} // namespace sim
