// The command sequences of the measurements, as the tests expect them on the bus.
#pragma once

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

} // namespace testing_support
