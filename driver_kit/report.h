// How a driver of ours tells the person who started the program what goes wrong: a line on the
// error output (which a launcher shows in a window where nobody reads it) and, on Windows, a
// message box of the driver's own. One switch for the tests, ORVANEL_FAULTS: "stderr" keeps to
// the line, so that no box waits for a click; "exit" does too, and a driver that cannot work from
// its start then ends the process with status 3, since a test on settings that cannot be used
// proves nothing.
#pragma once

#include <string>

namespace driver_kit {

struct Report {
    std::string line;  // the error output's line, without its line end
    std::string box;   // the message box's text; the line where empty
    bool error = true; // the box's icon: an error, or a note for the person
    // The text comes from the environment and the C library, in the system's code page, not in
    // UTF-8 (Windows).
    bool system_code_page = false;
};

// The line, then the box (Windows, unless the switch is set).
void report(const std::string& caption, const Report& report);

// Whether the switch asks a driver that cannot work from its start to end the process.
bool faults_end_the_process();

} // namespace driver_kit
