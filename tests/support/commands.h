// The command sequences of the measurements, as the tests expect them on the bus.
#pragma once

#include "tests/support/sim_bus.h"

#include <string>
#include <vector>

namespace testing_support {

inline const std::vector<std::string> spurious_setup = {
    "SI",
    "SPRTBL 0",
    "SPRFDEL",
    "SPRFIN 30MZ, 750MZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB",
    "SPRFIN 750MZ, 2.1GZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB",
    "SPRFIN 2GZ, 3GZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB",
    "DY 0.1",
    "DET POS",
    "RO ON; RO 0 DB",
    "SPURI ON",
    "CONTS"};

inline const std::vector<std::string> harmonics_setup = {
    "SI",        "RO ON; RO 0 DB", "RL 0 DB", "DET POS", "RB 1MZ; VB 1MZ",
    "HARMNUM 3", "HRMFNDON, 2GZ",  "HARM ON", "TS",      "HARM?"};

inline const std::vector<std::string> fixed_frequency_setup = {
    "SI", "RO ON; RO 0 DB", "RL 0 DB", "DET POS", "DY 0.1", "RB 1MZ; VB 1MZ", "SP 10MZ", "TS"};
// The frequencies of the fixed-frequency measurement, in the order it visits them.
inline constexpr int fixed_frequencies_mhz[] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};

// One wait for the operation's end on descriptor `ud`: clear, arm, then one poll of the status
// byte per answer in `polls`.
inline Calls operation_wait(int ud, const std::vector<std::string>& polls) {
    Calls calls = writes(ud, {"*CLS", "OPR 8", "*SRE 160"});
    for (const std::string& status : polls) {
        calls.push_back(write_call(ud, "*STB?"));
        calls.push_back(read_call(ud, 10, status));
    }
    return calls;
}

// The spurious table on descriptor `ud`: the set-up, the three waits as `waits` has them, the one
// query, a 100-byte read per answer, then the closing commands.
inline Calls spurious_table_bus(int ud, const Calls& waits,
                                const std::vector<std::string>& answers) {
    Calls calls = writes(ud, spurious_setup);
    append(calls, waits);
    append(calls, writes(ud, {"SI", "SPURI?"}));
    for (const std::string& answer : answers)
        calls.push_back(read_call(ud, 100, answer));
    append(calls, writes(ud, {"SPURI OFF", "CONTS"}));
    return calls;
}

// The harmonics on descriptor `ud`: the set-up ending in the query, a 100-byte read per answer,
// then the closing command.
inline Calls harmonics_bus(int ud, const std::vector<std::string>& answers) {
    Calls calls = writes(ud, harmonics_setup);
    for (const std::string& answer : answers)
        calls.push_back(read_call(ud, 100, answer));
    calls.push_back(write_call(ud, "HARM OFF; CONTS"));
    return calls;
}

// The fixed-frequency measurement on descriptor `ud`: the set-up, at each frequency the centre
// frequency, a sweep, a peak search and the marker's level read as `levels` gives it, then
// continuous sweep.
inline Calls fixed_frequency_bus(int ud, const std::vector<std::string>& levels) {
    Calls calls = writes(ud, fixed_frequency_setup);
    for (std::size_t i = 0; i < std::size(fixed_frequencies_mhz); ++i) {
        const std::string centre = "CF" + std::to_string(fixed_frequencies_mhz[i]) + "MZ";
        append(calls, writes(ud, {centre, "TS", "PS", "MFL?"}));
        calls.push_back(read_call(ud, 100, i < levels.size() ? levels[i] : ""));
    }
    calls.push_back(write_call(ud, "CONTS"));
    return calls;
}

} // namespace testing_support
