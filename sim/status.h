// The analyzer's IEEE 488.2 status: the status byte, the standard event status register, the
// operation events and their enable masks, and operation complete.
#pragma once

#include "sim/command_text.h"

#include <optional>

namespace sim {

// Bits of the status byte and of the standard event status register.
inline constexpr int stb_operation = 0x80;
inline constexpr int stb_service_request = 0x40;
inline constexpr int stb_event_status = 0x20;
inline constexpr int esr_operation_complete = 0x01;
inline constexpr int esr_query_error = 0x04;
inline constexpr int esr_execution_error = 0x10;
inline constexpr int esr_command_error = 0x20;
// The operation event that "OPR 8" enables: a sweep, a range or a harmonics measurement ended.
inline constexpr int operation_measurement_end = 0x08;

// What a command on the registers alone gave.
struct RegisterOutcome {
    // False: its parameters cannot be read (a command error).
    bool readable = true;
    // A value the register cannot take (an execution error); the register keeps its own.
    bool out_of_range = false;
    std::optional<int> answer;
};

class StatusRegisters {
public:
    int status_byte() const;

    void raise(int esr_bits) { m_esr |= esr_bits; }
    void operation_event(int bits) { m_operation_events |= bits; }
    // "*OPC" while a single measurement runs: the bit waits for its end.
    void hold_operation_complete() { m_opc_held = true; }
    void single_measurement_ended();

    // "*CLS", "*SRE n", "*ESE n", "OPR n", "*ESR?", "*SRE?", "*ESE?"; none for any other header.
    std::optional<RegisterOutcome> execute(const Command& command);

private:
    enum class Action { clear, set, read, take };
    struct Entry {
        const char* header;
        Action action;
        int StatusRegisters::*word;
        int highest; // the largest value "set" takes; any larger, or any negative, is refused
    };
    static const Entry table[];

    RegisterOutcome set(const Entry& entry, const std::string& args);

    int m_esr = 0;
    // Every event reports in the status byte until the program says otherwise.
    int m_ese = 0xFF;
    int m_sre = 0;
    int m_operation_events = 0;
    int m_operation_enable = 0;
    bool m_opc_held = false;
};

} // namespace sim
