/*
 * Collects status events as bits and works the status byte out from them and the enable masks at
 * each request, so no stored copy can go stale. Register commands go through a table of headers,
 * actions and member pointers, which execute() searches.
 */
#include "sim/status.h"

#include <algorithm>

namespace sim {

// "OPR n" keeps the low 16 bits of whatever it is given, as the instrument's register does.
const StatusRegisters::Entry StatusRegisters::table[] = {
    {"*CLS", Action::clear, nullptr, 0},
    {"*SRE", Action::set, &StatusRegisters::m_sre, 255},
    {"*ESE", Action::set, &StatusRegisters::m_ese, 255},
    {"OPR", Action::set, &StatusRegisters::m_operation_enable, -1},
    {"*SRE?", Action::read, &StatusRegisters::m_sre, 0},
    {"*ESE?", Action::read, &StatusRegisters::m_ese, 0},
    {"*ESR?", Action::take, &StatusRegisters::m_esr, 0},
};

int StatusRegisters::status_byte() const {
    int stb = 0;
    if (m_operation_events & m_operation_enable)
        stb |= stb_operation;
    if (m_esr & m_ese)
        stb |= stb_event_status;
    // With m_sre 0x20, an enabled standard event turns 0x20 into 0x60; an m_sre of 0x40 alone
    // requests nothing.
    if (stb & m_sre & ~stb_service_request)
        stb |= stb_service_request;
    return stb;
}

void StatusRegisters::single_measurement_ended() {
    if (m_opc_held)
        m_esr |= esr_operation_complete;
    // Dropped here, so the end of a later measurement raises the bit only after a new hold.
    m_opc_held = false;
}

std::optional<RegisterOutcome> StatusRegisters::execute(const Command& command) {
    for (const Entry& entry : table) {
        if (command.header != entry.header)
            continue;
        if (entry.action == Action::set)
            return set(entry, command.args);
        if (!command.args.empty())
            return RegisterOutcome{false, false, std::nullopt};
        RegisterOutcome outcome;
        // Tested before the word is used, because this row's pointer is null. The enable masks and
        // a held operation complete survive it.
        if (entry.action == Action::clear) {
            m_esr = 0;
            m_operation_events = 0;
        } else {
            outcome.answer = this->*entry.word;
            if (entry.action == Action::take)
                this->*entry.word = 0;
        }
        return outcome;
    }
    return std::nullopt;
}

// Clamping before the cast keeps huge values defined. A value of 65544 stores 8 in the 16-bit
// register; with a highest of 255, 256 is refused and 3.7 stores 3.
RegisterOutcome StatusRegisters::set(const Entry& entry, const std::string& args) {
    RegisterOutcome outcome;
    std::optional<double> value = read_value(args, Unit::plain);
    if (!value)
        outcome.readable = false;
    else if (entry.highest < 0)
        this->*entry.word =
            static_cast<int>(std::clamp(*value, -2147483648.0, 2147483647.0)) & 0xFFFF;
    else if (*value < 0 || *value > entry.highest)
        outcome.out_of_range = true;
    else
        this->*entry.word = static_cast<int>(*value);
    return outcome;
}

} // namespace sim
