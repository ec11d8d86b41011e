// A test's bus: the stand-in driver loaded through the program's own loader, a scenario of the
// test's making, and the trace read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace driver_kit {
struct CallLine;
}

namespace testing_support {

struct TraceCall {
    long sequence = 0;
    double time_ms = 0;
    std::string function;
    std::string args;
    std::string data; // unescaped bytes; empty where the call moves none
    unsigned result = 0;
    std::string rule;
};

// The test that runs now, "Suite.Name", or empty; it names a bus's folder, so that a death test's
// child, a new process on Windows, finds its parent's. Defined by the program that links the bus.
std::string running_test_name();

// The stand-in's folders in the build tree.
std::string stand_in_library();
std::string stand_in_variant(const std::string& variant);
// The stand-in exports the thread registration where the platform's drivers do (Windows): the
// stand-in with the pair and the one without it, whichever folder each is in on this platform.
std::string stand_in_with_registration();
std::string stand_in_without_registration();
// The platform driver's file name, which the stand-in carries.
std::string stand_in_name();
// A path below the build tree, with the platform's separators.
std::string in_build_dir(const std::string& relative);
// How the loader words a library file that is not there.
std::string missing_file_reason();
// A stand-in that is already loaded keeps its simulator between tests: starts it afresh with the
// environment of now, where `library` is loaded.
void restart_stand_in(const std::string& library);

// Sets a variable of this process's environment, which the drivers read at their start.
void set_environment(const char* name, const std::string& value);

class SimBus {
public:
    // Writes the scenario, points the stand-in at it and at a fresh trace, and starts the
    // access layer afresh on `library`, as a new run of the program would.
    explicit SimBus(const std::string& scenario_toml = "time = \"virtual\"\n",
                    const std::string& library = stand_in_library());
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // What the stand-in does with settings it cannot use: end the test with status 3 and the
    // reason (every test's choice but those of that behaviour), or what a person meets.
    enum class Faults { end_the_test, shown };

    // Starts the stand-in afresh on another scenario and an empty trace. The access layer keeps
    // its state: the run goes on, registered, with the driver it loaded.
    void restart_driver(const std::string& scenario_toml, Faults faults = Faults::end_the_test);

    std::vector<TraceCall> trace() const;
    // The trace as one line per call: "ibwrt 1 2 \"IP\"", "ibrd 1 100 \"3\\r\\n\"", ...
    std::vector<std::string> calls() const;
    std::filesystem::path folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::string m_library;
};

std::string describe(const TraceCall& call);

// One line of a driver's trace or recording; std::runtime_error for a line that is not one.
TraceCall read_trace_call(const std::string& text);
// The call of a line as the recording module read it.
TraceCall trace_call(const driver_kit::CallLine& line);

// Opens the analyzer through the access layer with the arguments every connection uses: board 0,
// primary address 8, no secondary address, the 10 s timeout, EOI on, no end-of-string character.
void open_analyzer(int16_t& ud);
int16_t open_analyzer();

// Expected trace lines, written as the tests think of them. The open is that of open_analyzer.
std::string open_call();
std::string write_call(int ud, const std::string& text);
std::string read_call(int ud, int count, const std::string& bytes);
std::string offline_call(int ud);

using Calls = std::vector<std::string>;
// One write call per command.
Calls writes(int ud, const std::vector<std::string>& commands);
void append(Calls& calls, const Calls& more);
// What the stand-in sees of the registration at the first call of a run: the registration
// call where the platform's drivers have one, nothing where they have none.
Calls registration();
// A first connection of the run around these calls: registration, open, operation, offline.
Calls connection(const Calls& operation, int ud = 1);
// The four addresses a registration call hands the driver, as the stand-in's trace shows them.
std::string addresses(const void* status, const void* error, const void* count,
                      const void* count_long);

// A TOML basic string holding these bytes exactly.
std::string toml_string(const std::string& bytes);

using Replies = std::vector<std::string>;
using QueryReplies = std::vector<std::pair<std::string, Replies>>;
// A scenario in virtual time with these replies per query; `extra` goes before the replies.
std::string scenario(const QueryReplies& replies, const std::string& extra = "");

// A logged answer line: the answer's bytes, blanks up to 100 characters, CR LF.
std::string padded_line(const std::string& answer);
// The same line as the log's characters, one for each byte.
std::u16string line(const std::string& answer);

// A name for a case of a parameterized test, or a folder: letters and digits kept, the rest '_'.
std::string identifier(const std::string& description);

} // namespace testing_support
