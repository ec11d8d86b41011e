// The simulated analyzer's settings, checked before the program starts. Prints what the
// stand-in would show and ends with status 1 when it could not use them, 0 when it could; the
// trace file is opened as the stand-in opens it, for appending, and nothing is written to it. The
// Linux launcher runs it and shows the text where nobody reads the error output.
#include "sim/fault_report.h"
#include "sim/simulator.h"

#include <cstdio>

int main() {
    const sim::Setup setup = sim::read_setup();
    if (setup.faults.empty())
        return 0;
    std::fputs((sim::fault_message(setup.faults) + "\n").c_str(), stdout);
    return 1;
}
