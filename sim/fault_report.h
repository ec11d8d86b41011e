// How the stand-in tells the person who started the program that its settings cannot be used.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The caption of the message box that shows the faults on Windows.
inline constexpr const char* fault_caption = "Simulated analyzer";

// The faults and what follows from them, as the message box and the launcher's check show them.
std::string fault_message(const std::vector<std::string>& faults);

// The faults on the error output, in one line. With GPIB_SIM_ON_FAULT=exit (the tests' choice: a
// test on a scenario that cannot be used proves nothing) the process then ends with status 3;
// otherwise, on Windows, where nobody may read the error output, a message box of the stand-in's
// own shows them, and the program goes on with the analyzer switched off.
void show_faults(const std::vector<std::string>& faults);

// What a person replaying a recording should know first (it was cut short, another version
// made it), shown as the faults are, once; the replay goes on.
void show_notes(const std::vector<std::string>& notes);

// A replay's first call that differs from the recording, shown as the faults are: on the error
// output, and on Windows in the message box, unless GPIB_SIM_ON_FAULT is set (the tests, which
// check the window going on); it never ends the process.
void show_divergence(const std::string& difference);

} // namespace sim
