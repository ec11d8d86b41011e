// The recording driver between the access layer and the stand-in, which stands in for the real
// driver and is loaded by its full path: what the program sees, and what the recording holds.
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "sim/trace_line.h"
#include "tests/support/fake_window.h"
#include "tests/support/recording.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// A TOML string of a path, with the platform's separators kept.
std::string toml_path(const fs::path& path) { return toml_string(path.string()); }

// A recorder and the stand-in behind it, each with its own variant: the pair where the platform's
// drivers have it, or the Linux variants with it.
struct Pair {
    const char* name;
    std::string recorder;
    std::string stand_in;
};

std::vector<Pair> pairs() {
    std::vector<Pair> all = {
        {"platform", in_build_dir("recorder/" + stand_in_name()), stand_in_library()}};
#ifndef _WIN32
    all.push_back({"registration",
                   in_build_dir("recorder-variants/registration/" + stand_in_name()),
                   stand_in_with_registration()});
#endif
    return all;
}

// What the program and the driver exchanged in one call, as both traces show it: everything but
// the time and what answered.
std::string exchanged(const TraceCall& call) {
    return std::to_string(call.sequence) + " " + call.function + " " + call.args + " " +
           sim::escape(call.data) + " " + hex_result(call.result);
}

// The access layer on the recorder, the recorder on the stand-in by its full path, and the
// recording in the bus's folder.
class RecordedBus {
public:
    RecordedBus(const std::string& scenario_toml, const Pair& pair,
                const std::string& settings = "")
        : m_bus(scenario_toml, pair.recorder) {
        write_settings(settings.empty() ? "driver = " + toml_path(pair.stand_in) +
                                              "\ntrace = " + toml_path(recording_file()) + "\n"
                                        : settings);
        set_environment("ORVANEL_RECORDER_FAULTS_TO_STDERR", "1");
        // The stand-in stays loaded from an earlier bus; the recorder finds it as it is.
        restart_stand_in(pair.stand_in);
    }

    void write_settings(const std::string& toml) {
        std::ofstream(folder() / "recorder.toml", std::ios::binary | std::ios::trunc) << toml;
        set_environment("ORVANEL_RECORDER_SETTINGS", (folder() / "recorder.toml").string());
    }

    fs::path folder() const { return m_bus.folder(); }
    fs::path recording_file() const { return folder() / "recording.tsv"; }
    Recording recording() const { return read_recording(recording_file()); }
    std::vector<TraceCall> stand_in_trace() const { return m_bus.trace(); }

private:
    SimBus m_bus;
};

using Click = void (*)(WindowPort&);
const struct {
    const char* name;
    Click click;
} buttons[] = {{"PRESET", Command1_Click},
               {"Orvanel", Command2_Click},
               {"Harmonics", Command3_Click},
               {"Point F Meas", Command4_Click}};

const struct {
    const char* name;
    const char* toml;
} scenarios[] = {
    {"the model", "time = \"virtual\"\n"},
    {"a status byte that never sets", "time = \"virtual\"\n[replies]\n\"*STB?\" = []\n"},
    {"failed reads", "time = \"virtual\"\n[faults]\nibrd = \"error\"\n"},
    {"a short read limit", "time = \"virtual\"\n[faults]\nread_limit = 3\n"},
};

} // namespace

// Every button on every scenario: the recording holds the calls the stand-in saw, registration
// addresses included, the words the stand-in left are read back after each call, and the log is
// the one the stand-in alone gives.
TEST(Recorder, RecordsWhatTheDriverSawAndChangesNothingTheProgramSees) {
    for (const Pair& pair : pairs()) {
        for (const auto& s : scenarios) {
            for (const auto& b : buttons) {
                SCOPED_TRACE(std::string(pair.name) + " driver, " + s.name + ", " + b.name);
                std::u16string alone;
                {
                    SimBus bus(s.toml, pair.stand_in);
                    FakeWindow window;
                    b.click(window);
                    alone = window.log;
                }
                RecordedBus bus(s.toml, pair);
                FakeWindow window;
                b.click(window);
                EXPECT_EQ(window.log, alone);

                const Recording recording = bus.recording();
                const std::vector<TraceCall> seen = bus.stand_in_trace();
                ASSERT_EQ(recording.calls.size(), seen.size());
                ASSERT_FALSE(seen.empty());
                for (std::size_t i = 0; i < seen.size(); ++i) {
                    const Recorded& r = recording.calls[i];
                    EXPECT_EQ(exchanged(r.call), exchanged(seen[i]));
                    EXPECT_EQ(r.call.rule, "driver");
                    // A registered thread's status word is a bus call's result once it returns.
                    const bool registered = r.words != "-";
                    EXPECT_EQ(registered, pair.stand_in == stand_in_with_registration()) << r.words;
                    const std::string f = r.call.function;
                    if (registered && (f == "ibwrt" || f == "ibrd" || f == "ibonl")) {
                        EXPECT_EQ(r.words.substr(0, r.words.find(' ')), hex_result(r.call.result));
                    }
                }
            }
        }
    }
}

namespace {

// What a driver left in the four words after a call.
struct Words {
    int status, error, count, count_long;
    bool operator==(const Words&) const = default;
};

// The functions of one driver library, called as the program calls them.
struct Outcome {
    std::vector<int> results;
    std::vector<Words> words;
    std::string buffer;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
    *out << "results";
    for (int r : o.results)
        *out << " " << std::hex << r;
    *out << "; words";
    for (const auto& w : o.words)
        *out << " [" << w.status << " " << std::dec << w.error << " " << w.count << " "
             << w.count_long << std::hex << "]";
    *out << "; buffer \"" << o.buffer << "\"";
}

// Registers its own words where the platform's drivers register, opens, asks for the identity,
// reads it into a buffer of dots, and goes offline; every result and word kept.
Outcome run_calls(const std::string& library) {
    gpib::Driver driver(library);
    gpib::ThreadGlobals words;
    Outcome out;
    auto keep = [&](int result) {
        out.results.push_back(result);
        out.words.push_back({words.status, words.error, words.count, words.count_long});
    };
    if (gpib::register_fn reg = driver.register_globals())
        keep(reg(&words.status, &words.error, &words.count, &words.count_long));
    const int ud = driver.ibdev()(0, 8, 0, 13, 1, 0);
    keep(ud);
    keep(driver.ibwrt()(ud, "*IDN?", 5));
    std::string buffer(100, '.');
    keep(driver.ibrd()(ud, buffer.data(), static_cast<long>(buffer.size())));
    keep(driver.ibrd()(ud, buffer.data() + 50, 50));
    keep(driver.ibonl()(ud, 0));
    keep(driver.ibonl()(0, 0));
    out.buffer = buffer;
    return out;
}

} // namespace

// Whatever the real driver answers, the program gets it unchanged: each result, the words at its
// own addresses, and the bytes in its buffer.
TEST(Recorder, TheDriversResultsReachTheProgramUnchanged) {
    const struct {
        const char* name;
        const char* toml;
    } cases[] = {
        {"an answer", "time = \"virtual\"\n"},
        {"a failed ibdev", "time = \"virtual\"\nibdev = -1\n"},
        {"a failed read", "time = \"virtual\"\n[faults]\nibrd = \"error\"\n"},
        {"a short read", "time = \"virtual\"\n[faults]\nread_limit = 7\n"},
        {"a failed write", "time = \"virtual\"\n[faults]\nibwrt = \"error\"\n"},
    };
    for (const Pair& pair : pairs()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(pair.name) + " driver, " + c.name);
            Outcome alone;
            {
                SimBus bus(c.toml, pair.stand_in);
                alone = run_calls(pair.stand_in);
            }
            RecordedBus bus(c.toml, pair);
            EXPECT_EQ(run_calls(pair.recorder), alone);
            EXPECT_EQ(bus.recording().calls.size(), bus.stand_in_trace().size());
        }
    }
}

// A recorder that cannot pass the calls on, or cannot record them, says why once and then
// answers as a switched-off analyzer: the program goes on, its log shows nothing came back,
// nothing reaches the driver, and a recording that can be written says the same.
TEST(Recorder, AFaultIsReportedOnceAndTheAnalyzerAnswersAsSwitchedOff) {
    const Pair pair = pairs().front();
    const struct {
        const char* name;
        std::string settings; // {folder} and {recorder} stand for the bus's folder and the recorder
        std::string message;
        bool recorded;
    } cases[] = {
        {"no driver there",
         "driver = {folder}/nowhere/" + stand_in_name() + "\ntrace = {folder}/recording.tsv\n",
         "could not be loaded", true},
        {"the recorder itself as the driver",
         "driver = {recorder}\ntrace = {folder}/recording.tsv\n", "is this recorder itself", true},
        {"a trace in a folder that is not there",
         "driver = {stand-in}\ntrace = {folder}/nowhere/recording.tsv\n",
         "cannot write the trace file", false},
        {"an unknown key", "driver = {stand-in}\ntrace = {folder}/recording.tsv\ntrac = 1\n",
         "recorder.toml:3: unknown key 'trac'", false},
        {"a driver named without its folder", "driver = \"" + stand_in_name() + "\"\n",
         "recorder.toml:1: 'driver' must be a full path", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBus bus("time = \"virtual\"\n", pair);
        std::string settings = c.settings;
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"{folder}", bus.folder().string()},
              {"{recorder}", pair.recorder},
              {"{stand-in}", pair.stand_in}}) {
            for (std::size_t at; (at = settings.find(name)) != std::string::npos;) {
                const std::size_t end = settings.find('\n', at);
                const std::string rest = settings.substr(at + name.size(), end - at - name.size());
                settings.replace(at, end - at, toml_path(fs::path(value).string() + rest));
            }
        }
        bus.write_settings(settings);
        FakeWindow window;
        testing::internal::CaptureStderr();
        Command3_Click(window);
        Command3_Click(window);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(said.find("Orvanel recorder:"), said.rfind("Orvanel recorder:")) << said;
        const std::u16string one = u"Harmonics\r\n\r\n" + line("");
        EXPECT_EQ(window.log, one + one);
        EXPECT_EQ(bus.stand_in_trace().size(), 0u);
        EXPECT_EQ(fs::exists(bus.recording_file()), c.recorded);
        if (c.recorded) {
            const Recording recording = bus.recording();
            ASSERT_EQ(recording.notes.size(), 2u);
            EXPECT_NE(recording.notes[1].find(c.message), std::string::npos);
            ASSERT_FALSE(recording.calls.empty());
            for (const Recorded& r : recording.calls)
                EXPECT_EQ(r.call.rule, "switched off");
        }
    }
}

// The recording names its start, the driver it passed the calls to and the program's version; with
// no trace named, it is a new file in the user's recordings folder, named by the date and time.
TEST(Recorder, TheHeaderSaysWhenWhatAndWithWhichVersion) {
    const Pair pair = pairs().front();
    RecordedBus bus("time = \"virtual\"\n", pair);
#ifndef _WIN32
    bus.write_settings("driver = " + toml_path(pair.stand_in) + "\n");
    set_environment("XDG_DATA_HOME", bus.folder().string());
#endif
    FakeWindow window;
    Command1_Click(window);
    fs::path file = bus.recording_file();
#ifndef _WIN32
    const fs::path folder = bus.folder() / "orvanel" / "recordings";
    ASSERT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    file = fs::directory_iterator(folder)->path();
    EXPECT_EQ(file.filename().string().rfind("orvanel-20", 0), 0u) << file;
#endif
    const Recording recording = read_recording(file);
    ASSERT_EQ(recording.notes.size(), 1u);
    const std::string& header = recording.notes[0];
    EXPECT_EQ(header.rfind("#\tOrvanel recording\tstarted 20", 0), 0u) << header;
    EXPECT_EQ(header.substr(header.find("\tdriver ")),
              "\tdriver " + pair.stand_in + "\tprogram Orvanel 1.00");
    EXPECT_EQ(recording.calls.size(), bus.stand_in_trace().size());
#ifndef _WIN32
    unsetenv("XDG_DATA_HOME");
#endif
}

namespace {

// The calls as both traces show them, less the registration, whose words lie wherever a run puts
// them and which a replay answers itself.
Calls bus_calls(const std::vector<TraceCall>& trace) {
    Calls calls;
    for (const TraceCall& call : trace)
        if (call.function.find("GpibGlobalsForThread") == std::string::npos)
            calls.push_back(describe(call) + " -> " + hex_result(call.result));
    return calls;
}

std::string replay_scenario(const fs::path& recording, const std::string& extra = "") {
    return "time = \"virtual\"\nreplay = " + toml_path(recording) + "\n" + extra;
}

// Every button once, in the window's order.
void click_every_button(FakeWindow& window) {
    for (const auto& b : buttons)
        b.click(window);
}

} // namespace

// A session recorded on two seeds of the model replays as it was recorded: the same log and the
// same bus, call for call; the seeds differ, so the answers come from the recording.
TEST(Replay, ASessionReplaysAsItWasRecorded) {
    const Pair pair = pairs().front();
    std::vector<std::u16string> logs;
    for (const char* seed : {"1", "2"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        RecordedBus recorded(std::string("time = \"virtual\"\n[model]\nseed = ") + seed + "\n",
                             pair);
        FakeWindow window;
        click_every_button(window);
        const fs::path file = recorded.folder() / "kept.tsv";
        fs::copy_file(recorded.recording_file(), file);

        SimBus replay(replay_scenario(file));
        FakeWindow again;
        click_every_button(again);
        EXPECT_EQ(again.log, window.log);
        EXPECT_EQ(bus_calls(replay.trace()), bus_calls(recorded.stand_in_trace()));
        for (const TraceCall& call : replay.trace()) {
            const bool registration =
                call.function.find("GpibGlobalsForThread") != std::string::npos;
            EXPECT_TRUE(registration || call.rule.rfind("replay:", 0) == 0) << call.rule;
        }
        logs.push_back(window.log);
    }
    EXPECT_NE(logs[0], logs[1]);
}

// A Harmonics recording replayed under a PRESET click: the first write that differs is reported,
// in the trace and once on stderr; from then on nobody answers, and the window goes on working.
TEST(Replay, TheFirstDifferingCallIsReportedAndTheAnalyzerIsSwitchedOffFromThere) {
    const Pair pair = pairs().front();
    RecordedBus recorded("time = \"virtual\"\n", pair);
    FakeWindow window;
    Command3_Click(window);
    const fs::path file = recorded.folder() / "harmonics.tsv";
    fs::copy_file(recorded.recording_file(), file);

    SimBus replay(replay_scenario(file));
    FakeWindow again;
    testing::internal::CaptureStderr();
    Command1_Click(again);
    Command3_Click(again);
    const std::string said = testing::internal::GetCapturedStderr();

    const std::string difference = ": the program's call differs from recorded call " +
                                   std::to_string(registration().size() + 2) +
                                   ": ibwrt 1 8 \"RFC RFC1\", recorded ibwrt 1 2 \"SI\"";
    EXPECT_NE(said.find(difference), std::string::npos) << said;
    EXPECT_EQ(said.find("gpib simulator:"), said.rfind("gpib simulator:")) << said;
    std::vector<std::string> rules;
    for (const TraceCall& call : replay.trace())
        rules.push_back(call.rule);
    ASSERT_EQ(rules.size(), registration().size() + 5 + 15);
    std::size_t at = registration().size();
    EXPECT_EQ(rules[at], "replay:" + std::to_string(at + 1));
    EXPECT_NE(rules[at + 1].find(difference), std::string::npos) << rules[at + 1];
    for (std::size_t i = at + 2; i < rules.size(); ++i)
        EXPECT_EQ(rules[i], "replay: switched off");
    EXPECT_EQ(again.log, u"Instrument Preset  ------------->>> End of Preset\r\n\r\n"
                         u"Harmonics\r\n\r\n" +
                             line(""));
}

// In real time each recorded call takes as long as it took on the bench.
TEST(Replay, InRealTimeACallTakesAsLongAsItWasRecorded) {
    SimBus bus;
    const fs::path file = bus.folder() / "slow-preset.tsv";
    std::ofstream(file, std::ios::binary)
        << "1\t0.010\tibdev\t0 8 0 13 1 0\t-\t0x1\tdriver\t-\t0.005\n"
           "2\t0.020\tibwrt\t1 8\t\"RFC RFC1\"\t0x2100\tdriver\t-\t0.005\n"
           "3\t300.030\tibwrt\t1 2\t\"IP\"\t0x2100\tdriver\t-\t300.000\n"
           "4\t300.040\tibonl\t1 0\t-\t0x100\tdriver\t-\t0.005\n"
           "5\t300.050\tibonl\t0 0\t-\t0x100\tdriver\t-\t0.005\n";
    bus.restart_driver("time = \"real\"\nreplay = " + toml_path(file) + "\n");
    FakeWindow window;
    const auto start = std::chrono::steady_clock::now();
    Command1_Click(window);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    for (const TraceCall& call : bus.trace()) {
        if (call.function.find("GpibGlobalsForThread") == std::string::npos) {
            EXPECT_EQ(call.rule.rfind("replay:", 0), 0u) << call.rule;
        }
    }
}

// The settings as every driver of ours looks for them: the file the variable names, which must be
// there, else the user's settings folder.
TEST(Recorder, TheSettingsAreLookedForWhereEveryDriverOfOursLooks) {
    const Pair pair = pairs().front();
    {
        RecordedBus bus("time = \"virtual\"\n", pair);
        set_environment("ORVANEL_RECORDER_SETTINGS", (bus.folder() / "missing.toml").string());
        FakeWindow window;
        testing::internal::CaptureStderr();
        Command1_Click(window);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("ORVANEL_RECORDER_SETTINGS names"), std::string::npos) << said;
        EXPECT_EQ(bus.stand_in_trace().size(), 0u);
    }
#ifndef _WIN32
    RecordedBus bus("time = \"virtual\"\n", pair);
    unsetenv("ORVANEL_RECORDER_SETTINGS");
    fs::create_directories(bus.folder() / "orvanel");
    fs::rename(bus.folder() / "recorder.toml", bus.folder() / "orvanel" / "recorder.toml");
    set_environment("XDG_CONFIG_HOME", bus.folder().string());
    FakeWindow window;
    Command1_Click(window);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(bus.recording().calls.size(), bus.stand_in_trace().size());
    EXPECT_FALSE(bus.stand_in_trace().empty());
#endif
}

// A recording that cannot be read is a setting the stand-in cannot use: said, then switched off.
// On Linux, where it is said on stderr; the message box that says it on Windows is the stand-in's
// own for every setting, and its test watches it.
#ifndef _WIN32
TEST(Replay, ARecordingThatCannotBeReadSwitchesTheAnalyzerOff) {
    SimBus bus;
    const fs::path file = bus.folder() / "broken.tsv";
    std::ofstream(file, std::ios::binary) << "#\tOrvanel recording\n1\t0.010\tibdev\n";
    bus.restart_driver(replay_scenario(file), SimBus::Faults::shown);
    FakeWindow window;
    testing::internal::CaptureStderr();
    Command3_Click(window);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(file.string() + ":2: not a recorded call"), std::string::npos) << said;
    EXPECT_EQ(window.log, u"Harmonics\r\n\r\n" + line(""));
    for (const TraceCall& call : bus.trace()) {
        if (call.function == "ibwrt" || call.function == "ibrd") {
            EXPECT_EQ(call.rule, "switched off") << describe(call);
        }
    }
}
#endif
