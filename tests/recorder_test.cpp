// The recording driver between the access layer and the stand-in, which stands in for the real
// driver and is loaded by its full path: what the program sees, and what the recording holds.
#include "driver_kit/recording.h"
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "platform/system_error.h"
#include "tests/support/fake_window.h"
#include "tests/support/recording.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
           driver_kit::escape(call.data) + " " + hex_result(call.result);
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
        // The recorder's faults on stderr alone, and it goes on switched off.
        set_environment("ORVANEL_FAULTS", "stderr");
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
    // The program unregisters and registers again.
    {"a thread registered before", "time = \"virtual\"\nregister = [1]\n"},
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
                    // A registered thread's status word is a bus call's result once it returns;
                    // a thread just unregistered has no words.
                    const std::string f = r.call.function;
                    const bool registered = r.words != "-";
                    EXPECT_EQ(registered, pair.stand_in == stand_in_with_registration() &&
                                              f != "UnregisterGpibGlobalsForThread")
                        << r.words;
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

namespace {

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The settings of a recorder on the stand-in, recording into `trace`.
std::string settings_for(const Pair& pair, const fs::path& trace) {
    return "driver = " + toml_path(pair.stand_in) + "\ntrace = " + toml_path(trace) + "\n";
}

} // namespace

// A recording is always a new file: where its name is taken (an earlier session under a fixed
// name, a link, even one that leads nowhere, a folder), whatever is there stays as it was, and the
// session goes beside it, numbered.
TEST(Recorder, ARecordingIsANewFileBesideWhateverHasItsName) {
    const Pair pair = pairs().front();
    const struct {
        const char* name;
        void (*make)(const fs::path& folder);
        const char* recorded_in;
    } cases[] = {
        {"an earlier session",
         [](const fs::path& f) {
             std::ofstream(f / "session.tsv", std::ios::binary) << "earlier\n";
         },
         "session-2.tsv"},
        {"two earlier sessions",
         [](const fs::path& f) {
             std::ofstream(f / "session.tsv", std::ios::binary) << "earlier\n";
             std::ofstream(f / "session-2.tsv", std::ios::binary) << "earlier\n";
         },
         "session-3.tsv"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f / "session.tsv"); },
         "session-2.tsv"},
#ifndef _WIN32
        {"a link that leads nowhere",
         [](const fs::path& f) { fs::create_symlink(f / "elsewhere.tsv", f / "session.tsv"); },
         "session-2.tsv"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBus bus("time = \"virtual\"\n", pair);
        const fs::path folder = bus.folder() / "recordings";
        fs::create_directory(folder);
        c.make(folder);
        std::vector<std::string> before = names_in(folder);
        bus.write_settings(settings_for(pair, folder / "session.tsv"));
        FakeWindow window;
        Command1_Click(window);
        before.push_back(c.recorded_in);
        std::sort(before.begin(), before.end());
        EXPECT_EQ(names_in(folder), before);
        for (const std::string& name : names_in(folder)) {
            if (name != c.recorded_in && fs::is_regular_file(folder / name)) {
                EXPECT_EQ(file_text(folder / name), "earlier\n") << name;
            }
        }
        const Recording recording = read_recording(folder / c.recorded_in);
        EXPECT_EQ(recording.calls.size(), bus.stand_in_trace().size());
        EXPECT_FALSE(recording.calls.empty());
    }
}

// A trace that names the driver the calls go to, the recorder's own settings file or the recorder
// itself, by any name or link, is a mistake in the settings: said, and nothing is written, not
// even beside it; the analyzer is then switched off.
TEST(Recorder, ATraceThatIsTheDriverTheSettingsOrTheRecorderIsRefused) {
    const Pair pair = pairs().front();
    enum class Target { driver, settings, recorder };
    const struct {
        const char* name;
        Target target;
        const char* how; // "name", "symlink" or "hard link"
        const char* said;
    } cases[] = {
        {"the driver", Target::driver, "name", "is the GPIB driver library that the recorder"},
        {"a hard link to the driver", Target::driver, "hard link", "is the GPIB driver library"},
        {"the settings file", Target::settings, "name", "is the recorder's own settings file"},
#ifdef _WIN32
        {"the recorder", Target::recorder, "name", "is this recorder itself"},
#else
        {"a link to the driver", Target::driver, "symlink", "is the GPIB driver library"},
        {"a link to the recorder", Target::recorder, "symlink", "is this recorder itself"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBus bus("time = \"virtual\"\n", pair);
        // A copy of the stand-in as the driver, so that nothing of the build tree is at stake.
        const fs::path drivers = bus.folder() / "drivers";
        fs::create_directory(drivers);
        const fs::path driver = drivers / stand_in_name();
        fs::copy_file(pair.stand_in, driver);
        const fs::path settings = bus.folder() / "recorder.toml";
        const fs::path target = c.target == Target::driver     ? driver
                                : c.target == Target::settings ? settings
                                                               : fs::path(pair.recorder);
        fs::path trace = target;
        const std::string how = c.how;
        if (how != "name") {
            trace = bus.folder() / "links" / "trace.tsv";
            fs::create_directory(trace.parent_path());
            if (how == "symlink")
                fs::create_symlink(target, trace);
            else
                fs::create_hard_link(target, trace);
        }
        bus.write_settings("driver = " + toml_path(driver) + "\ntrace = " + toml_path(trace) +
                           "\n");
        const std::string target_before = file_text(target);
        const std::vector<std::string> beside = names_in(trace.parent_path());
        FakeWindow window;
        testing::internal::CaptureStderr();
        Command3_Click(window);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("the trace file " + trace.string() + " " + c.said), std::string::npos)
            << said;
        EXPECT_EQ(names_in(trace.parent_path()), beside);
        EXPECT_EQ(file_text(target), target_before);
        EXPECT_EQ(window.log, u"Harmonics\r\n\r\n" + line(""));
        EXPECT_EQ(bus.stand_in_trace().size(), 0u);
    }
}

// A copy of the recorder named as the driver is a second recorder behind the first, on the same
// settings: each writes a file of its own, whole lines in order, and the second, which is its own
// driver, says so in its file and answers as switched off, which the first records.
TEST(Recorder, TwoRecordersNeverWriteOneFile) {
    const Pair pair = pairs().front();
    RecordedBus bus("time = \"virtual\"\n", pair);
    const fs::path copy = bus.folder() / "copy" / stand_in_name();
    fs::create_directory(copy.parent_path());
    fs::copy_file(pair.recorder, copy);
    bus.write_settings("driver = " + toml_path(copy) +
                       "\ntrace = " + toml_path(bus.recording_file()) + "\n");
    FakeWindow window;
    testing::internal::CaptureStderr();
    Command3_Click(window);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is this recorder itself"), std::string::npos) << said;

    const Recording first = bus.recording();
    const Recording second = read_recording(bus.folder() / "recording-2.tsv");
    ASSERT_EQ(first.notes.size(), 1u);
    EXPECT_NE(first.notes[0].find("\tdriver " + copy.string() + "\t"), std::string::npos);
    ASSERT_EQ(second.notes.size(), 2u);
    EXPECT_NE(second.notes[1].find("is this recorder itself"), std::string::npos);
    ASSERT_FALSE(first.calls.empty());
    ASSERT_EQ(second.calls.size(), first.calls.size());
    for (std::size_t i = 0; i < first.calls.size(); ++i) {
        EXPECT_EQ(first.calls[i].call.sequence, static_cast<long>(i + 1));
        EXPECT_EQ(first.calls[i].call.rule, "driver");
        EXPECT_EQ(second.calls[i].call.sequence, static_cast<long>(i + 1));
        EXPECT_EQ(second.calls[i].call.rule, "switched off");
        EXPECT_EQ(exchanged(first.calls[i].call), exchanged(second.calls[i].call));
    }
    EXPECT_EQ(window.log, u"Harmonics\r\n\r\n" + line(""));
}

namespace {

// The registered words' thread of the platform's drivers, or of the Linux variant with the pair.
Pair registered_pair() { return pairs().back(); }

// A read's recorded bytes and words, after writing `query`, with the registered words.
struct ReadCase {
    const char* name;
    std::string reply;
    long buffer;
};

} // namespace

// A read is recorded as many bytes as the driver's count word says, also where the last bytes are
// the blanks the buffer held (then only the count word tells them) and where they fill the
// buffer; the words recorded are those the program finds.
TEST(Recorder, AReadIsRecordedAsManyBytesAsTheCountWordSays) {
    const Pair pair = registered_pair();
    const ReadCase cases[] = {
        {"ending in blanks", "AB  ", 10},
        {"a blank alone", " ", 10},
        {"filling the buffer, a blank last", "ABCDEFGHI ", 10},
        {"more than the buffer", "ABCDEFGHIJKL", 10},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBus bus("time = \"virtual\"\n[replies]\n\"Q?\" = [" + toml_string(c.reply) + "]\n",
                        pair);
        gpib::Driver driver(pair.recorder);
        gpib::ThreadGlobals words;
        ASSERT_TRUE(driver.register_globals());
        driver.register_globals()(&words.status, &words.error, &words.count, &words.count_long);
        const int ud = driver.ibdev()(0, 8, 0, 13, 1, 0);
        driver.ibwrt()(ud, "Q?", 2);
        std::string buffer(static_cast<std::size_t>(c.buffer), ' ');
        const int result = driver.ibrd()(ud, buffer.data(), c.buffer);
        const std::string expected = c.reply.substr(0, static_cast<std::size_t>(c.buffer));
        ASSERT_EQ(words.count, static_cast<int>(expected.size()));

        const Recording recording = bus.recording();
        ASSERT_EQ(recording.calls.size(), 4u);
        const Recorded& read = recording.calls[3];
        EXPECT_EQ(read.call.function, "ibrd");
        EXPECT_EQ(read.call.data, expected);
        EXPECT_EQ(read.call.result, static_cast<unsigned>(result));
        EXPECT_EQ(read.words, hex_result(static_cast<unsigned>(words.status)) + " " +
                                  std::to_string(words.error) + " " + std::to_string(words.count) +
                                  " " + std::to_string(words.count_long));
    }
}

// A driver that finds the thread registered before keeps its words where they are: the recorder
// reads them back there as after a first registration.
TEST(Recorder, AThreadRegisteredBeforeHasItsWordsRecorded) {
    const Pair pair = registered_pair();
    RecordedBus bus("time = \"virtual\"\nregister = [1]\n", pair);
    gpib::Driver driver(pair.recorder);
    gpib::ThreadGlobals words;
    ASSERT_EQ(
        driver.register_globals()(&words.status, &words.error, &words.count, &words.count_long), 1);
    const int ud = driver.ibdev()(0, 8, 0, 13, 1, 0);
    driver.ibwrt()(ud, "IP", 2);
    const Recording recording = bus.recording();
    ASSERT_EQ(recording.calls.size(), 3u);
    EXPECT_EQ(recording.calls[2].words, hex_result(static_cast<unsigned>(words.status)) + " " +
                                            std::to_string(words.error) + " 2 2");
}

// The time column is the call's end since the recorder started: each call ends after the one
// before it ended and then took its own duration; a read that waits for its answer shows it.
TEST(Recorder, TheTimeColumnIsWhenTheCallEnded) {
    const Pair pair = pairs().front();
    RecordedBus bus("time = \"real\"\n[replies]\n\"Q?\" = [\"x\"]\n[delays]\n\"Q?\" = 50\n", pair);
    gpib::Driver driver(pair.recorder);
    const int ud = driver.ibdev()(0, 8, 0, 13, 1, 0);
    driver.ibwrt()(ud, "Q?", 2);
    char buffer[10];
    driver.ibrd()(ud, buffer, sizeof buffer);
    driver.ibonl()(ud, 0);

    const Recording recording = bus.recording();
    ASSERT_EQ(recording.calls.size(), 4u);
    long long ended_before = 0;
    for (const Recorded& r : recording.calls) {
        SCOPED_TRACE(r.call.function);
        const long long ended = std::llround(r.call.time_ms * 1000);
        const long long took = std::llround(std::stod(r.duration) * 1000);
        EXPECT_GE(ended - ended_before, took);
        ended_before = ended;
    }
}

// Switched off, each call answers at once as a driver does when nothing is there, in its result
// and in the four words at the program's addresses, which the recording holds too: a read the
// time-out status, error 6 and nothing counted; a write error 2.
TEST(Recorder, ASwitchedOffAnalyzersWordsSayNothingCameOrWent) {
    const Pair pair = registered_pair();
    RecordedBus bus("time = \"virtual\"\n", pair);
    bus.write_settings("driver = " + toml_path(bus.folder() / "nowhere" / stand_in_name()) +
                       "\ntrace = " + toml_path(bus.recording_file()) + "\n");
    gpib::Driver driver(pair.recorder);
    gpib::ThreadGlobals words;
    testing::internal::CaptureStderr();
    driver.register_globals()(&words.status, &words.error, &words.count, &words.count_long);
    testing::internal::GetCapturedStderr();
    char buffer[10];
    int ud = 0;
    const struct {
        const char* name;
        std::function<int()> call;
        int result, status, error, count;
    } calls[] = {
        {"ibdev", [&] { return ud = driver.ibdev()(0, 8, 0, 13, 1, 0); }, 1, 0x100, 77, 0},
        // Nobody listens, and nothing comes: a time-out at once, with CMPL as a board's driver.
        {"ibwrt", [&] { return driver.ibwrt()(ud, "Q?", 2); }, 0x8100, 0x8100, 2, 0},
        {"ibrd", [&] { return driver.ibrd()(ud, buffer, sizeof buffer); }, 0xC100, 0xC100, 6, 0},
        {"ibonl", [&] { return driver.ibonl()(ud, 0); }, 0x100, 0x100, 77, 0},
    };
    const Recording recording = [&] {
        for (const auto& c : calls) {
            SCOPED_TRACE(c.name);
            words = {77, 77, 77, 77};
            EXPECT_EQ(c.call(), c.result);
            EXPECT_EQ(words.status, c.status);
            EXPECT_EQ(words.error, c.error);
            EXPECT_EQ(words.count, c.count);
            EXPECT_EQ(words.count_long, c.count);
        }
        return bus.recording();
    }();
    ASSERT_EQ(recording.calls.size(), 5u); // the registration first
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(calls[i].name);
        const Recorded& r = recording.calls[i + 1];
        EXPECT_EQ(r.call.result, static_cast<unsigned>(calls[i].result));
        EXPECT_EQ(r.words, hex_result(static_cast<unsigned>(calls[i].status)) + " " +
                               std::to_string(calls[i].error) + " 0 0");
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

// A session of every button replayed with Harmonics clicked first: the first call that differs is
// said once, on stderr and in the trace, in the buttons' terms (every button known by the
// commands its click sends) and with the recording's own name; from then on nobody answers, and
// the window goes on working.
TEST(Replay, TheFirstDifferingCallIsReportedAndTheAnalyzerIsSwitchedOffFromThere) {
    const Pair pair = pairs().front();
    RecordedBus recorded("time = \"virtual\"\n", pair);
    FakeWindow window;
    click_every_button(window);
    const fs::path file = recorded.folder() / "session.tsv";
    fs::copy_file(recorded.recording_file(), file);

    SimBus replay(replay_scenario(file));
    FakeWindow again;
    testing::internal::CaptureStderr();
    Command3_Click(again);
    Command1_Click(again);
    const std::string said = testing::internal::GetCapturedStderr();

    const std::string difference =
        file.string() +
        ": the recording expected a click on \"PRESET\" (click 1 of 4) next, and another button "
        "was clicked. The recorded clicks, in order: \"PRESET\", \"Orvanel\", \"Harmonics\", "
        "\"Point F Meas\". Start the replay again and click the buttons in that order. (The "
        "program's call differs from recorded call " +
        std::to_string(registration().size() + 2) +
        ": ibwrt 1 2 \"SI\", recorded ibwrt 1 8 \"RFC RFC1\".)";
    EXPECT_EQ(said, "gpib simulator: " + difference +
                        " From here on the simulated analyzer answers as switched off.\n");
    std::vector<std::string> rules;
    for (const TraceCall& call : replay.trace())
        rules.push_back(call.rule);
    ASSERT_EQ(rules.size(), registration().size() + 15 + 5);
    std::size_t at = registration().size();
    EXPECT_EQ(rules[at], "replay:" + std::to_string(at + 1));
    EXPECT_EQ(rules[at + 1], "replay: " + difference);
    for (std::size_t i = at + 2; i < rules.size(); ++i)
        EXPECT_EQ(rules[i], "replay: switched off");
    EXPECT_EQ(again.log, u"Harmonics\r\n\r\n" + line("") +
                             u"Instrument Preset  ------------->>> End of Preset\r\n\r\n");
}

// A recording changed on its way (its lines ended in CR LF, another version's header, the last
// line cut short) replays as far as it holds calls, the same log; what a person should know is
// said once, and a cut's end is said where the program goes past it.
TEST(Replay, ARecordingChangedOnItsWayReplaysWithANoteOnce) {
    const Pair pair = pairs().front();
    RecordedBus recorded("time = \"virtual\"\n", pair);
    FakeWindow window;
    Command3_Click(window);
    const std::string text = file_text(recorded.recording_file());
    const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string older = text;
    older.replace(older.find("program Orvanel 1.00"), 20, "program Orvanel 0.99");
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> said; // each once
    } cases[] = {
        {"CR LF", crlf, {}},
        {"another version", older, {"was recorded with Orvanel 0.99, and this is Orvanel 1.00"}},
        {"cut short",
         text.substr(0, last + 5),
         {"was cut short: its line", "the recording was cut short at its line",
          "yet the program called ibonl 0 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = recorded.folder() / (identifier(c.name) + ".tsv");
        std::ofstream(file, std::ios::binary) << c.text;
        SimBus replay(replay_scenario(file));
        FakeWindow again;
        testing::internal::CaptureStderr();
        Command3_Click(again);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(again.log, window.log);
        for (const std::string& s : c.said) {
            EXPECT_NE(said.find(s), std::string::npos) << said;
            EXPECT_EQ(said.find(s), said.rfind(s)) << said;
        }
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
        }
    }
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

// On a disk that fills during the session (run by tests/e2e/recorder_full_disk.sh, which mounts a
// file system of one page for it in a mount namespace of its own, ORVANEL_FULL_DISK): every call
// still reaches the driver and the program gets its answers; the failed write is said once; the
// recording holds the calls up to where the disk filled, the last line cut short, and replays up
// to there.
TEST(FullDisk, TheCallsGoOnAndTheRecordingEndsWhereTheDiskFilled) {
    // Kept as it is now: a change of the environment may move the variables.
    const char* named = std::getenv("ORVANEL_FULL_DISK");
    ASSERT_TRUE(named && *named) << "run by recorder_full_disk.sh, which names a small disk";
    const std::string disk = named;
    const Pair pair = pairs().front();
    // More than a page of 64 KiB takes.
    auto session = [](FakeWindow& window) {
        for (int round = 0; round < 5; ++round)
            click_every_button(window);
    };
    std::u16string alone;
    std::size_t calls = 0;
    {
        SimBus bus("time = \"virtual\"\n", pair.stand_in);
        FakeWindow window;
        session(window);
        alone = window.log;
        calls = bus.trace().size();
    }
    const fs::path file = fs::path(disk) / "recording.tsv";
    RecordedBus bus("time = \"virtual\"\n", pair, settings_for(pair, file));
    FakeWindow window;
    testing::internal::CaptureStderr();
    session(window);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(window.log, alone);
    const std::vector<TraceCall> seen = bus.stand_in_trace();
    ASSERT_EQ(seen.size(), calls) << said;
    EXPECT_EQ(said.find("Orvanel recorder:"), said.rfind("Orvanel recorder:")) << said;
    const std::string failure = "the recording " + file.string() + " could not be written at call ";
    ASSERT_NE(said.find(failure), std::string::npos) << said;
#ifdef _WIN32
    const std::string reason = platform::error_text(ERROR_DISK_FULL);
#else
    const std::string reason = platform::error_text(ENOSPC);
#endif
    EXPECT_NE(said.find(": " + reason + "."), std::string::npos) << said;

    // Whole lines up to the one the disk cut, each as the driver saw its call. Where the page
    // ends depends on the header's length (it names the driver's and the program's paths): the
    // cut may fall anywhere in a line, even in its number, or just after a line's end.
    const std::string text = file_text(file);
    ASSERT_FALSE(text.empty());
    const bool cut_in_a_line = text.back() != '\n';
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().rfind("#\tOrvanel recording\t", 0), 0u);
    const std::size_t whole = lines.size() - (cut_in_a_line ? 2 : 1);
    ASSERT_LT(whole, seen.size());
    for (std::size_t i = 0; i < whole; ++i)
        EXPECT_EQ(exchanged(read_trace_call(lines[i + 1])), exchanged(seen[i]));
    if (cut_in_a_line) {
        // The cut line begins as the next call's would: its number, then a tab.
        const std::string start = std::to_string(whole + 1) + "\t";
        const std::size_t kept = std::min(start.size(), lines.back().size());
        EXPECT_EQ(lines.back().substr(0, kept), start.substr(0, kept)) << lines.back();
    }
    const long failed_at = std::atol(said.c_str() + said.find(failure) + failure.size());
    EXPECT_EQ(failed_at, static_cast<long>(whole + 1));

    // The recording replays up to the cut, and says where it was cut.
    SimBus replay(replay_scenario(file));
    FakeWindow again;
    testing::internal::CaptureStderr();
    session(again);
    const std::string replay_said = testing::internal::GetCapturedStderr();
    if (cut_in_a_line) {
        EXPECT_NE(replay_said.find("was cut short: its line " + std::to_string(lines.size()) +
                                   " is incomplete"),
                  std::string::npos)
            << replay_said;
    }
    std::size_t replayed = 0;
    for (const TraceCall& call : replay.trace())
        replayed += call.rule.rfind("replay:", 0) == 0 && std::isdigit(call.rule[7]) ? 1 : 0;
    // The registration, where the driver has one, is no replayed call.
    EXPECT_EQ(replayed, whole - registration().size());
}
