// How the stand-in tells the person who started the program that its settings cannot be used,
// what to know of a recording before it replays, and where a replay went another way.
#pragma once

#include "driver_kit/report.h"

#include <string>
#include <vector>

namespace sim {

// The caption of the message box that shows them on Windows.
inline constexpr const char* fault_caption = "Simulated analyzer";

// The faults and what follows from them, as the message box and the launcher's check show them.
std::string fault_message(const std::vector<std::string>& faults);

// The faults as the call site reports them at the first call: one line on the error output, and
// on Windows a message box of the stand-in's own; the analyzer is then switched off.
driver_kit::Report faults_report(const std::vector<std::string>& faults);

// What a person replaying a recording should know first (it was cut short, another version
// made it), reported as the faults are, once; the replay goes on.
driver_kit::Report notes_report(const std::vector<std::string>& notes);

// A replay's first call that differs from the recording, reported as the faults are; from then
// on the analyzer answers as switched off.
driver_kit::Report divergence_report(const std::string& difference);

} // namespace sim
