#include "sim/fault_report.h"

namespace sim {

std::string fault_message(const std::vector<std::string>& faults) {
    std::string text = "The simulated analyzer cannot use its settings:\n\n";
    for (const std::string& fault : faults)
        text += fault + "\n";
    text += "\nIt stays switched off: nothing answers on the bus until the program is started "
            "again with settings it can use (GPIB_SIM_SCENARIO, GPIB_SIM_TRACE).";
    return text;
}

driver_kit::Report faults_report(const std::vector<std::string>& faults) {
    // One line, so that a launcher can tell this report from the next.
    std::string line;
    for (const std::string& fault : faults)
        line += (line.empty() ? "" : "; ") + fault;
    // The faults' text comes from the environment and the C library, in the system's code page.
    return {"gpib simulator: " + line + "; the simulated analyzer stays switched off",
            fault_message(faults), true, true};
}

driver_kit::Report notes_report(const std::vector<std::string>& notes) {
    std::string line, text;
    for (const std::string& note : notes) {
        line += (line.empty() ? "" : " ") + note;
        text += (text.empty() ? "" : "\n\n") + note;
    }
    return {"gpib simulator: " + line, text, false, false};
}

driver_kit::Report divergence_report(const std::string& difference) {
    return {"gpib simulator: " + difference +
                " From here on the simulated analyzer answers as switched off.",
            "The program's calls have gone another way than the recording's:\n\n" + difference +
                "\n\nFrom here on the simulated analyzer answers as switched off.",
            true, false};
}

} // namespace sim
