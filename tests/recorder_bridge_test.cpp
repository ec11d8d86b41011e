// The recording driver between the access layer and the bridge, which it loads by its full path,
// the bridge reaching a fake instrument on loopback. tests/lan/recorder_bridge.sh starts the fake
// in a network namespace of its own and names in the environment the bridge's settings (board 0
// the fake's gateway, board 1 a port where nobody listens), the fake's bus log and a scratch
// folder of the script's, which it removes (a recorder keeps its recording open).
#include "driver_kit/recording.h"
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "tests/support/fake_window.h"
#include "tests/support/recording.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        ADD_FAILURE() << name << " is not set: run this test through tests/lan/recorder_bridge.sh";
    return value ? value : "";
}

std::string bridge_library() { return in_build_dir("bridge/" + stand_in_name()); }
std::string recorder_library() { return in_build_dir("recorder/" + stand_in_name()); }

std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The recorder with fresh settings: the bridge by its full path, a new recording in `folder`.
// A recorder already loaded starts afresh on them.
fs::path record_into(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path recording = folder / "recording.tsv";
    std::ofstream(folder / "recorder.toml", std::ios::binary | std::ios::trunc)
        << "driver = " << toml_string(bridge_library())
        << "\ntrace = " << toml_string(recording.string()) << "\n";
    set_environment("ORVANEL_RECORDER_SETTINGS", (folder / "recorder.toml").string());
    set_environment("ORVANEL_FAULTS", "stderr");
    restart_stand_in(recorder_library());
    return recording;
}

fs::path scratch_folder(const std::string& name) {
    return fs::path(from_environment("ORVANEL_TEST_SCRATCH")) / name;
}

// One call as the caller saw it: the function, its result, the four words after it (while the
// thread has them registered) and, for a read, the bytes that came.
struct Seen {
    std::string function;
    int result = 0;
    std::string words = "-";
    std::string bytes;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* out) {
    *out << s.function << " -> " << hex_result(static_cast<unsigned>(s.result)) << " [" << s.words
         << "] \"" << s.bytes << "\"";
}

// The calls of a connection made straight on a driver library, as the program makes them, on
// `board`: the registration where the platform's drivers have it (unregistered first, so that
// every run registers afresh), open, "*IDN?", a read of 100 bytes into a buffer of dots, offline.
std::vector<Seen> connect_and_ask(const std::string& library, int board) {
    gpib::Driver driver(library);
    gpib::ThreadGlobals w;
    const gpib::register_fn reg = driver.register_globals();
    std::vector<Seen> seen;
    bool registered = false;
    auto keep = [&](const char* function, int result, std::string bytes = "") {
        std::string words = "-";
        if (registered)
            words = hex_result(static_cast<unsigned>(w.status)) + " " + std::to_string(w.error) +
                    " " + std::to_string(w.count) + " " + std::to_string(w.count_long);
        seen.push_back({function, result, words, std::move(bytes)});
    };
    if (reg) {
        keep("UnregisterGpibGlobalsForThread", driver.unregister_globals()());
        const int result = reg(&w.status, &w.error, &w.count, &w.count_long);
        registered = result == 0;
        keep("RegisterGpibGlobalsForThread", result);
    }
    const int ud = driver.ibdev()(board, 8, 0, 13, 1, 0);
    keep("ibdev", ud);
    keep("ibwrt", driver.ibwrt()(ud, "*IDN?", 5));
    std::string buffer(100, '.');
    const int read = driver.ibrd()(ud, buffer.data(), static_cast<long>(buffer.size()));
    // What came is what the dots no longer show at the buffer's end.
    std::size_t n = buffer.size();
    while (n > 0 && buffer[n - 1] == '.')
        --n;
    keep("ibrd", read, buffer.substr(0, n));
    keep("ibonl", driver.ibonl()(ud, 0));
    keep("ibonl", driver.ibonl()(board, 0));
    return seen;
}

// A descriptor differs from connection to connection: only whether the open gave one counts.
std::vector<Seen> with_descriptors_alike(std::vector<Seen> seen) {
    for (Seen& s : seen)
        if (s.function == "ibdev" && s.result >= 0)
            s.result = 0;
    return seen;
}

// The recording's calls as the caller saw them.
std::vector<Seen> recorded(const Recording& recording) {
    std::vector<Seen> calls;
    for (const Recorded& r : recording.calls) {
        EXPECT_EQ(r.call.rule, "driver") << describe(r.call);
        calls.push_back({r.call.function, static_cast<int>(r.call.result), r.words,
                         r.call.function == "ibrd" ? r.call.data : ""});
    }
    return calls;
}

// The analyzer's side of the bus as the fake's log gives it: the call and its bytes.
std::vector<std::string> bus_side(const Recording& recording) {
    std::vector<std::string> bus;
    for (const Recorded& r : recording.calls)
        if (r.call.function == "ibwrt" || r.call.function == "ibrd")
            bus.push_back(r.call.function + "\t" + driver_kit::escape(r.call.data));
    return bus;
}

} // namespace

// Harmonics clicked on the bridge alone and then through the recorder: the same log, the
// analyzer's answers in it; every call of the second click recorded as answered by the driver,
// with the bytes that crossed the bus as the fake saw them.
TEST(RecorderOverTheBridge, AClickIsRecordedAsItCrossedTheBusAndTheLogIsUnchanged) {
    const std::string bus_log = from_environment("ORVANEL_TEST_BUS_LOG");
    from_environment("ORVANEL_BRIDGE_SETTINGS"); // read by the bridge itself
    FakeWindow alone;
    gpib::use_library(bridge_library());
    Command3_Click(alone);
    EXPECT_NE(alone.log, u"Harmonics\r\n\r\n" + line("")) << "no answer through the bridge";

    const fs::path recording = record_into(scratch_folder("click"));
    const std::size_t before = lines_of(bus_log).size();
    FakeWindow through;
    gpib::use_library(recorder_library());
    Command3_Click(through);
    EXPECT_EQ(through.log, alone.log);

    const Recording r = read_recording(recording);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("\tdriver " + bridge_library() + "\t"), std::string::npos)
        << r.notes[0];
    recorded(r); // every call answered by the driver, none switched off
    std::vector<std::string> seen;
    const std::vector<std::string> log_lines = lines_of(bus_log);
    for (std::size_t i = before; i < log_lines.size(); ++i)
        seen.push_back(log_lines[i].substr(0, log_lines[i].rfind('\t')));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(bus_side(r), seen);
}

// The same calls straight on the bridge and through the recorder, on the fake and on a board
// whose connection is refused (a failed ibdev): the caller gets the same results, words and bytes
// either way, and the recording holds exactly what the caller got through it.
TEST(RecorderOverTheBridge, TheRecordingHoldsTheResultsWordsAndBytesTheBridgeGave) {
    from_environment("ORVANEL_BRIDGE_SETTINGS"); // read by the bridge itself
    const struct {
        const char* name;
        int board;
    } cases[] = {{"the fake's gateway", 0}, {"a refused connection", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Seen> alone = connect_and_ask(bridge_library(), c.board);
        const fs::path recording = record_into(scratch_folder("board-" + std::to_string(c.board)));
        const std::vector<Seen> through = connect_and_ask(recorder_library(), c.board);
        EXPECT_EQ(with_descriptors_alike(through), with_descriptors_alike(alone));
        EXPECT_EQ(recorded(read_recording(recording)), through);
        // Each case shows what it is for: an answer read, or the open refused.
        auto call = [&alone](const char* function) {
            return *std::find_if(alone.begin(), alone.end(),
                                 [function](const Seen& s) { return s.function == function; });
        };
        EXPECT_EQ(call("ibdev").result < 0, c.board == 1);
        EXPECT_EQ(call("ibrd").bytes.empty(), c.board == 1);
    }
}
