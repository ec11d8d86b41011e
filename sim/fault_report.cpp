#include "sim/fault_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include "platform/wide_text.h"

#include <windows.h>
#endif

namespace sim {

std::string fault_message(const std::vector<std::string>& faults) {
    std::string text = "The simulated analyzer cannot use its settings:\n\n";
    for (const std::string& fault : faults)
        text += fault + "\n";
    text += "\nIt stays switched off: nothing answers on the bus until the program is started "
            "again with settings it can use (GPIB_SIM_SCENARIO, GPIB_SIM_TRACE).";
    return text;
}

void show_faults(const std::vector<std::string>& faults) {
    if (faults.empty())
        return;
    // One line, so that a launcher can tell this report from the next.
    std::string line;
    for (const std::string& fault : faults)
        line += (line.empty() ? "" : "; ") + fault;
    std::fprintf(stderr, "gpib simulator: %s", line.c_str());
    if (const char* mode = std::getenv("GPIB_SIM_ON_FAULT");
        mode && std::strcmp(mode, "exit") == 0) {
        std::fprintf(stderr, "\n");
        std::fflush(stderr);
        std::exit(3);
    }
    std::fprintf(stderr, "; the simulated analyzer stays switched off\n");
    std::fflush(stderr);
#ifdef _WIN32
    // Task-modal: the program's windows take no clicks while it shows, so no second driver call
    // starts under it. The faults' text comes from the environment and the C library, both in
    // the ANSI code page.
    MessageBoxW(nullptr, platform::widen_ansi(fault_message(faults)).c_str(),
                platform::widen(fault_caption).c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
#endif
}

void show_notes(const std::vector<std::string>& notes) {
    if (notes.empty())
        return;
    // One line, as a fault is said.
    std::string line, text;
    for (const std::string& note : notes) {
        line += (line.empty() ? "" : " ") + note;
        text += note + "\n\n";
    }
    std::fprintf(stderr, "gpib simulator: %s\n", line.c_str());
    std::fflush(stderr);
#ifdef _WIN32
    if (const char* mode = std::getenv("GPIB_SIM_ON_FAULT"); mode && *mode)
        return;
    text.resize(text.size() - 2);
    // A replay's text names the recording as the scenario does, in UTF-8.
    MessageBoxW(nullptr, platform::widen(text).c_str(), platform::widen(fault_caption).c_str(),
                MB_OK | MB_ICONINFORMATION | MB_TASKMODAL | MB_SETFOREGROUND);
#endif
}

void show_divergence(const std::string& difference) {
    std::fprintf(stderr,
                 "gpib simulator: %s From here on the simulated analyzer answers as switched "
                 "off.\n",
                 difference.c_str());
    std::fflush(stderr);
#ifdef _WIN32
    if (const char* mode = std::getenv("GPIB_SIM_ON_FAULT"); mode && *mode)
        return;
    const std::string text = "The program's calls have gone another way than the recording's:\n\n" +
                             difference +
                             "\n\nFrom here on the simulated analyzer answers as switched off.";
    MessageBoxW(nullptr, platform::widen(text).c_str(), platform::widen(fault_caption).c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
#endif
}

} // namespace sim
