// The stand-in's scenario files: what a test writes is what the simulator does, or it says why not.
#include "driver_kit/exports.h"
#include "driver_kit/status.h"
#include "platform/system_error.h"
#include "sim/fault_report.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "sim/stand_in.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// Checks the simulated analyzer from its settings up to its answers on the bus. The Scenario tests
// turn TOML text or files into settings, or into an error that names the place; the Simulator
// tests call the driver functions directly and compare results, the registered status words and
// the trace. A Simulator built without a Setup takes its scenario and trace names from the
// environment, so set_env must run before it is constructed. The environment belongs to the whole
// process and outlasts a test, so a test that depends on a variable sets it itself. Folder
// supplies the files those names point to.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // An empty value removes the variable, as _putenv_s does on Windows, so callers can clear a
    // setting the same way on both platforms.
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

// A folder of the test's own, removed with it.
struct Folder {
    std::filesystem::path path;
    // Takes its name from the running test, so it can only be built inside one. The random number
    // is not seeded here and may repeat from run to run, which is why leftovers under the same
    // name are cleared before the folder is created.
    Folder() {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() /
               ("orvanel-" + std::string(info->name()) + "-" + std::to_string(std::rand()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Returns the full path. The temporary stream closes at the end of its statement, so the file
    // is complete by then; binary mode keeps newlines and sizes the same on every platform.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

} // namespace

TEST(Scenario, ReadsEveryKey) {
    // The values of time and of the model's keys differ from the defaults checked in the next
    // test, so a key that was read but ignored would show.
    sim::Scenario s = sim::parse_scenario("time = \"virtual\"\n"
                                          "register = [1, 0]\n"
                                          "ibdev = 0x12345\n"
                                          "[faults]\n"
                                          "ibrd = \"error\"\n"
                                          "read_limit = 3\n"
                                          "[replies]\n"
                                          "\"SPURI?\" = [\"3\\r\\n\", \"\\u00FF\\u0000\"]\n"
                                          "[delays]\n"
                                          "\"MFL?\" = 250\n"
                                          "[model]\n"
                                          "enabled = false\n"
                                          "seed = 42\n"
                                          "terminator = \"crlf\"\n"
                                          "sweep_ms = 300\n",
                                          "s.toml");
    EXPECT_EQ(s.time, sim::TimeMode::virtual_time);
    EXPECT_EQ(s.register_results, (std::vector<int>{1, 0}));
    EXPECT_EQ(s.ibdev_result, 0x12345);
    EXPECT_TRUE(s.fail_ibrd);
    // Only the read was given a fault; it must not spill over to writes or to ibonl.
    EXPECT_FALSE(s.fail_ibwrt || s.fail_ibonl);
    EXPECT_EQ(s.read_limit, 3);
    ASSERT_EQ(s.replies.count("SPURI?"), 1u);
    // A reply is bytes, one for each character up to U+00FF. The explicit length 2 is needed
    // because the zero byte would otherwise end the string after \xFF.
    EXPECT_EQ(s.replies["SPURI?"], (std::deque<std::string>{"3\r\n", std::string("\xFF\0", 2)}));
    EXPECT_EQ(s.delays_ms, (std::map<std::string, long>{{"MFL?", 250}}));
    EXPECT_FALSE(s.model.enabled);
    EXPECT_EQ(s.model.seed, 42u);
    EXPECT_EQ(s.model.terminator, "\r\n");
    // The sweep is given in milliseconds and kept in microseconds, 300 as 300000, while the delays
    // above stay in milliseconds.
    EXPECT_EQ(s.model.sweep_us, 300000);
}

TEST(Scenario, DefaultsAreTheRealisticAnalyzerInRealTime) {
    // Only the terminator is named, so every other value checked on this result is a default, even
    // for keys of the same table.
    sim::Scenario s = sim::parse_scenario("[model]\nterminator = \"lf\"\n", "s.toml");
    EXPECT_EQ(s.time, sim::TimeMode::real);
    EXPECT_TRUE(s.model.enabled);
    EXPECT_EQ(s.model.seed, 1u);
    EXPECT_EQ(s.model.terminator, "\n");
    EXPECT_EQ(s.model.sweep_us, 200000);
    EXPECT_TRUE(s.replies.empty());
    EXPECT_EQ(sim::parse_scenario("[model]\nterminator = \"none\"\n", "s.toml").model.terminator,
              "");
}

TEST(Scenario, RejectsWhatItCannotUseNamingFileLineAndKey) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"time = \"virtual\"\nreplys = {}\n", "bad.toml:2: unknown key 'replys'"},
        {"\n\ntime = \"later\"\n", "bad.toml:3: key 'time' must be \"real\" or \"virtual\""},
        {"ibdev = \"one\"\n", "bad.toml:1: key 'ibdev' must be an integer"},
        {"register = 1\n", "bad.toml:1: key 'register' must be an array of integers"},
        {"register = [1, \"x\"]\n", "bad.toml:1: key 'register' must be an integer"},
        {"[replies]\n\"HARM?\" = [3]\n", "bad.toml:2: key 'replies.\"HARM?\"' must hold strings"},
        {"[replies]\n\"HARM?\" = [\"\\u20AC\"]\n",
         "bad.toml:2: reply of 'HARM?' holds a character above U+00FF"},
        {"time = \n", "bad.toml:1: "},
        {"[faults]\nibwrt = true\n", "bad.toml:2: key 'faults.ibwrt' must be \"error\""},
        {"[faults]\n\nibrdd = \"error\"\n", "bad.toml:3: unknown key 'faults.ibrdd'"},
        {"[model]\nseeds = 3\n", "bad.toml:2: unknown key 'model.seeds'"},
        {"[model]\nenabled = 1\n", "bad.toml:2: key 'model.enabled' must be true or false"},
        {"[model]\nseed = -1\n", "bad.toml:2: key 'model.seed' must not be negative"},
        {"[model]\nseed = 1.5\n", "bad.toml:2: key 'model.seed' must be an integer"},
        {"[model]\nterminator = \"cr\"\n",
         "bad.toml:2: key 'model.terminator' must be \"none\", \"crlf\" or \"lf\""},
        {"[model]\nsweep_ms = \"fast\"\n", "bad.toml:2: key 'model.sweep_ms' must be an integer"},
        {"model = true\n", "bad.toml:1: key 'model' must be a table"},
        {"[delays]\n\"MFL?\" = -5\n", "bad.toml:2: key 'delays.\"MFL?\"' must not be negative"},
        {"[delays]\n\"MFL?\" = \"soon\"\n", "bad.toml:2: key 'delays.\"MFL?\"' must be an integer"},
        {"ibdev = 5000000000\n", "bad.toml:1: key 'ibdev' is out of range"},
        {"[settings]\ncentre = 1e9\n", "bad.toml:2: unknown key 'settings.centre'"},
        {"[settings]\ncentre_hz = \"1GZ\"\n",
         "bad.toml:2: key 'settings.centre_hz' must be a number"},
        {"[settings]\ncentre_hz = -1\n", "bad.toml:2: key 'settings.centre_hz' is out of range"},
        {"[settings]\nscale_db = 0\n", "bad.toml:2: key 'settings.scale_db' is out of range"},
        {"[settings]\nharmonic_count = 11\n",
         "bad.toml:2: key 'settings.harmonic_count' is out of range"},
        {"[settings]\nharmonic_count = 2.5\n",
         "bad.toml:2: key 'settings.harmonic_count' must be a whole number"},
        {"[settings]\nfundamental_hz = 0\n",
         "bad.toml:2: key 'settings.fundamental_hz' is out of range"},
        {"[settings]\nharmonics = \"ON\"\n",
         "bad.toml:2: key 'settings.harmonics' must be true or false"},
        {"[settings]\ndetector = \"PEAK\"\n",
         "bad.toml:2: key 'settings.detector' must be one of \"POS\", \"NEG\", \"SMP\", \"NRM\""},
        {"settings = 3\n", "bad.toml:1: key 'settings' must be a table"},
        // Plain ASCII only, whatever the byte and wherever it stands.
        {"cl\xC3\xA9 = 1\n", "bad.toml:1:3: byte 0xC3 is not plain ASCII"},
        {"time = \"virtual\"\n[model]\n\tseed = 1 \xB5\n",
         "bad.toml:3:11: byte 0xB5 is not plain ASCII"},
        {"[replies]\n\"Q?\" = [\"\xFF\"]\n", "bad.toml:2:10: byte 0xFF is not plain ASCII"},
        {"# \x80\n", "bad.toml:1:3: byte 0x80 is not plain ASCII"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            sim::parse_scenario(c.text, "bad.toml");
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScenarioError& e) {
            // Only the start of the message is compared. That leaves room for the detail that
            // follows "bad.toml:1: " when the text is not TOML at all, so the case pins the place
            // and not the wording.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// The analyzer as it is found, from the same table its commands go through; unnamed settings
// keep their preset values.
TEST(Scenario, SettingsSetTheAnalyzerAsItIsFound) {
    sim::Scenario s = sim::parse_scenario("[settings]\n"
                                          "centre_hz = 2e9\n"
                                          "offset_on = true\n"
                                          "offset_db = -1.5\n"
                                          "detector = \"SMP\"\n"
                                          "spurious_table = 2\n"
                                          "harmonic_count = 3\n",
                                          "s.toml");
    // The settings end up in the model's power-on state, where some names differ from their keys:
    // spurious_table sets table and harmonic_count sets harmonics.
    const sim::Settings& found = s.model.power_on;
    // Compared with the preset itself and not with numbers, so the test stays right when a preset
    // value changes.
    const sim::Settings preset = sim::preset_settings();
    EXPECT_EQ(found.centre_hz, 2e9);
    EXPECT_TRUE(found.offset_on);
    EXPECT_EQ(found.offset_db, -1.5);
    EXPECT_EQ(found.detector, "SMP");
    EXPECT_EQ(found.table, 2);
    EXPECT_EQ(found.harmonics, 3);
    EXPECT_EQ(found.span_hz, preset.span_hz);
    EXPECT_EQ(found.scale_db, preset.scale_db);
    // Giving a harmonic count must not switch the harmonics on or off; that is a separate setting.
    EXPECT_EQ(found.harmonics_on, preset.harmonics_on);
}

// Only a regular file is read: anything else is one line that names the file and the reason,
// at once (a FIFO without a writer must not hold the caller).
TEST(Scenario, OnlyASmallRegularFileIsRead) {
    Folder folder;
    // One '#', limit - 2 letters and a newline make exactly the limit; the next file has one
    // letter more and is one byte over. Both are a single TOML comment, so only the size can
    // decide whether they are read.
    const std::string at_limit =
        folder.write("limit.toml", "#" + std::string(sim::scenario_size_limit - 2, 'x') + "\n");
    const std::string too_large =
        folder.write("large.toml", "#" + std::string(sim::scenario_size_limit - 1, 'x') + "\n");
    // The system's own text for the error, taken at run time because it differs between platforms.
    const std::string large_reason =
        std::string(std::strerror(EFBIG)) + " (a scenario holds at most 1 MiB)";
    struct Case {
        const char* what;
        std::string file;
        std::string reason; // empty: read
    };
    // Only the paths are fixed here. The FIFO and the links are created after the table and must
    // exist before the loop opens them.
    std::vector<Case> cases = {
        {"missing", (folder.path / "none.toml").string(), std::strerror(ENOENT)},
        {"a directory", folder.path.string(), std::strerror(EISDIR)},
        {"at the size limit", at_limit, ""},
        {"over the size limit", too_large, large_reason},
#ifdef _WIN32
        {"a device", "NUL", "a device, not a regular file"},
#else
        {"a device", "/dev/zero", "a device, not a regular file"},
        {"a FIFO", (folder.path / "fifo").string(), "a FIFO, not a regular file"},
        {"a dangling link", (folder.path / "dangling").string(), std::strerror(ENOENT)},
        {"a link to a good file", (folder.path / "link").string(), ""},
#endif
    };
#ifndef _WIN32
    // Without the FIFO its case would only test a missing file, so a failure here ends the test.
    ASSERT_EQ(mkfifo((folder.path / "fifo").c_str(), 0600), 0);
    // The target gone.toml is never created, so this link must report the same reason as a missing
    // file.
    std::filesystem::create_symlink(folder.path / "gone.toml", folder.path / "dangling");
    // Links are followed and what they lead to is judged: this one reaches the file at the size
    // limit and must be read.
    std::filesystem::create_symlink(at_limit, folder.path / "link");
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            sim::load_scenario(c.file);
            // Reached only when the file was read, which is right only for a case without a
            // reason.
            EXPECT_EQ(c.reason, "") << "read";
        } catch (const sim::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()), c.file + ": cannot be read: " + c.reason);
        }
    }
}

// Every scenario the stand-in's README shows is one the simulator takes as it stands.
TEST(Scenario, TheDocumentedExamplesAreValid) {
    // The source folder is compiled in, so the test finds the README from whatever folder it runs
    // in.
    std::ifstream in(std::string(ORVANEL_SOURCE_DIR) + "/sim/README.md");
    ASSERT_TRUE(in) << "sim/README.md not found";
    std::string line, block;
    bool inside = false;
    int blocks = 0;
    while (std::getline(in, line)) {
        // A fence counts only as a whole line, exactly as written. Blocks in other languages are
        // passed over, because their opening line does not match.
        if (!inside && line == "```toml") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            ++blocks;
            // Shows the block with any failure, since the parser's line numbers count from the
            // block's start and not from the README's.
            SCOPED_TRACE(block);
            EXPECT_NO_THROW(sim::parse_scenario(block, "README.md"));
        } else if (inside) {
            // getline drops the newline; without it back, the keys of a block would run together.
            block += line + "\n";
        }
    }
    // Without a minimum, a README whose fences had changed would give no blocks and the test would
    // pass having checked nothing.
    EXPECT_GE(blocks, 3);
}

// A refused call says why in the trace and in the error word: an argument the function cannot
// take, or a descriptor nobody opened (whose status, as a board's driver gives it, is ERR alone).
TEST(Simulator, RefusalsAreNamedAsWhatTheyAre) {
    using namespace driver_kit;
    char buffer[16] = "";
    const struct {
        const char* call;
        std::function<int(sim::StandIn&, int ud)> run;
        int status, error;
        const char* rule;
    } cases[] = {
        {"ibwrt without bytes", [](sim::StandIn& s, int ud) { return s.ibwrt(ud, nullptr, 3); },
         ERR | CMPL, EARG, "bad argument"},
        {"ibwrt of a negative count", [](sim::StandIn& s, int ud) { return s.ibwrt(ud, "IP", -1); },
         ERR | CMPL, EARG, "bad argument"},
        {"ibwrt to nobody", [](sim::StandIn& s, int ud) { return s.ibwrt(ud + 9, "IP", 2); }, ERR,
         EDVR, "no device"},
        {"ibrd without a buffer", [](sim::StandIn& s, int ud) { return s.ibrd(ud, nullptr, 10); },
         ERR | CMPL, EARG, "bad argument"},
        {"ibrd of a negative count",
         [&buffer](sim::StandIn& s, int ud) { return s.ibrd(ud, buffer, -1); }, ERR | CMPL, EARG,
         "bad argument"},
        {"ibrd from nobody",
         [&buffer](sim::StandIn& s, int ud) { return s.ibrd(ud + 9, buffer, 10); }, ERR, EDVR,
         "no device"},
        {"ibonl of nobody", [](sim::StandIn& s, int ud) { return s.ibonl(ud + 9, 0); }, ERR, EDVR,
         "no device"},
        {"ibdev at address 31",
         [](sim::StandIn& s, int) { return s.ibdev(0, 31, 0, 13, 1, 0) == -1 ? ERR | CMPL : 0; },
         ERR | CMPL, EARG, "bad argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        testing_support::SimBus bus;
        sim::StandIn stand_in;
        int status = 0, error = -1, count = 0, count_long = 0;
        stand_in.register_globals(&status, &error, &count, &count_long);
        const int ud = stand_in.ibdev(0, 8, 0, 13, 1, 0);
        EXPECT_EQ(c.run(stand_in, ud), c.status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(bus.trace().back().rule, c.rule);
    }
}

// A setting the stand-in cannot use never ends the process: it says why, in one line per
// setting, and the analyzer is switched off. ibdev and ibonl work, nothing else answers.
TEST(Simulator, ASettingItCannotUseSwitchesTheAnalyzerOff) {
    using namespace driver_kit;
    Folder folder;
    const std::string good = folder.write("good.toml", "time = \"virtual\"\nibdev = 77\n");
    const std::string bad = folder.write("bad.toml", "time = \"virtual\"\nreplys = {}\n");
    const std::string trace = (folder.path / "trace.tsv").string();
    const std::string no_folder = (folder.path / "none" / "trace.tsv").string();
    const std::string cannot_write = ": the trace file cannot be written: ";
    // A folder that is not there, in the system's words.
#ifdef _WIN32
    const std::string no_folder_reason = platform::error_text(ERROR_PATH_NOT_FOUND);
#else
    const std::string no_folder_reason = std::strerror(ENOENT);
#endif
    const std::string relative = "orvanel-no-such-folder/trace.tsv";
    const struct {
        const char* what;
        std::string scenario, trace;
        std::vector<std::string> faults;
    } cases[] = {
        {"a fault in the scenario", bad, trace, {bad + ":2: unknown key 'replys'"}},
        {"no scenario file",
         (folder.path / "none.toml").string(),
         trace,
         {(folder.path / "none.toml").string() + ": cannot be read: " + std::strerror(ENOENT)}},
        {"a trace in no folder", good, no_folder, {no_folder + cannot_write + no_folder_reason}},
        // A relative name is named as the working folder makes it.
        {"a relative trace name in no folder",
         good,
         relative,
         {relative + " (" + std::filesystem::absolute(relative).string() + ")" + cannot_write +
          no_folder_reason}},
        {"both",
         bad,
         no_folder,
         {bad + ":2: unknown key 'replys'", no_folder + cannot_write + no_folder_reason}},
    };
    // Said on the error output alone, and the process goes on.
    set_env("ORVANEL_FAULTS", "stderr");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(trace);
        set_env("GPIB_SIM_SCENARIO", c.scenario);
        set_env("GPIB_SIM_TRACE", c.trace);
        {
            sim::StandIn simulator;
            EXPECT_EQ(simulator.faults(), c.faults);
            int status = 0, error = -1, count = -1, count_long = 0;
            EXPECT_EQ(simulator.register_globals(&status, &error, &count, &count_long), 0);
            // The scenario's own ibdev result counts for nothing.
            const int ud = simulator.ibdev(0, 8, 0, 13, 1, 0);
            EXPECT_EQ(ud, 1);
            EXPECT_EQ(simulator.ibwrt(ud, "*IDN?", 5), ERR | CMPL);
            EXPECT_EQ(error, ENOL);
            char buffer[16];
            EXPECT_EQ(simulator.ibrd(ud, buffer, sizeof buffer), ERR | TIMO | CMPL);
            EXPECT_EQ(error, EABO);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(simulator.ibonl(ud, 0), CMPL);
        }
        if (c.trace == trace) {
            std::ifstream in(trace);
            std::string line, rules;
            while (std::getline(in, line))
                rules += line.substr(line.rfind('\t') + 1) + ";";
            EXPECT_EQ(rules, "switched off;switched off;switched off;switched off;switched off;");
        }
    }
    // Settings it can use: the scenario holds.
    set_env("GPIB_SIM_SCENARIO", good);
    set_env("GPIB_SIM_TRACE", trace);
    sim::StandIn simulator;
    EXPECT_TRUE(simulator.faults().empty());
    EXPECT_EQ(simulator.ibdev(0, 8, 0, 13, 1, 0), 77);
}

// The trace is appended to, never emptied: a second run's lines follow the first's, and what a
// person had in the file stays. A symbolic link is no trace: the file it leads to stays as it is.
TEST(Simulator, TheTraceIsAppendedToAndNeverALinksFile) {
    Folder folder;
    const std::string trace = folder.write("trace.tsv", "an earlier run\n");
    auto text = [&] {
        std::ifstream in(trace, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    set_env("GPIB_SIM_SCENARIO", "");
    set_env("GPIB_SIM_TRACE", trace);
    for (int run = 0; run < 2; ++run) {
        sim::StandIn stand_in;
        EXPECT_TRUE(stand_in.faults().empty());
        stand_in.ibonl(0, 0);
    }
    // What was there, then each run's one call, numbered from 1 again.
    const std::string two_runs = text();
    std::vector<std::string> lines;
    std::istringstream in(two_runs);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.find('\t') == std::string::npos
                            ? line
                            : line.substr(0, 2) + line.substr(line.find("\tibonl")));
    EXPECT_EQ(lines, (std::vector<std::string>{"an earlier run", "1\t\tibonl\t0 0\t-\t0x100\tboard",
                                               "1\t\tibonl\t0 0\t-\t0x100\tboard"}))
        << two_runs;
#ifndef _WIN32
    const std::string link = (folder.path / "link.tsv").string();
    std::filesystem::create_symlink(trace, link);
    set_env("GPIB_SIM_TRACE", link);
    set_env("ORVANEL_FAULTS", "stderr");
    {
        sim::StandIn stand_in;
        ASSERT_EQ(stand_in.faults().size(), 1u);
        EXPECT_NE(stand_in.faults()[0].find("it is a symbolic link"), std::string::npos)
            << stand_in.faults()[0];
        testing::internal::CaptureStderr();
        stand_in.ibonl(0, 0);
        testing::internal::GetCapturedStderr();
    }
    set_env("ORVANEL_FAULTS", "");
    EXPECT_EQ(text(), two_runs) << "the link's file is never written";
#endif
    set_env("GPIB_SIM_TRACE", "");
}

// A replayed call leaves the four words as the recorded driver left them, even where a driver of
// ours would have set them otherwise (an error word kept from an earlier call, a status without
// CMPL, a descriptor of another driver's numbering); a call recorded without its words sets the
// status to its result and the counts to the bytes read.
TEST(Simulator, AReplayedCallSetsTheWordsAsRecorded) {
    const std::string recording =
        "1\t0.010\tibdev\t0 8 0 13 1 0\t-\t0x10\tdriver\t0x100 0 0 0\t0.000\n"
        "2\t0.020\tibwrt\t16 2\t\"IP\"\t0x2100\tdriver\t0x2100 6 2 2\t0.000\n"
        "3\t0.030\tibrd\t16 10\t\"12\\r\\n\"\t0x2000\tdriver\t0x2000 6 4 4\t0.000\n"
        "4\t0.040\tibrd\t16 10\t\"\"\t0xC000\tdriver\t0xC000 6 0 0\t0.000\n"
        "5\t0.050\tibrd\t16 10\t\"ab\"\t0x2000\tdriver\t-\t0.000\n"
        "6\t0.060\tibonl\t16 0\t-\t0x100\tdriver\t0x100 6 0 0\t0.000\n";
    sim::Setup setup;
    setup.scenario.time = sim::TimeMode::virtual_time;
    setup.scenario.replay = "r.tsv";
    setup.recording = sim::parse_recording(recording, "r.tsv");
    sim::StandIn simulator(std::move(setup));
    int status = -1, error = -1, count = -1, count_long = -1;
    ASSERT_EQ(simulator.register_globals(&status, &error, &count, &count_long), 0);
    char buffer[10];
    const struct {
        const char* call;
        std::function<int()> run;
        int result, status, error, count, count_long;
    } calls[] = {
        {"ibdev", [&] { return simulator.ibdev(0, 8, 0, 13, 1, 0); }, 16, 0x100, 0, 0, 0},
        {"ibwrt", [&] { return simulator.ibwrt(16, "IP", 2); }, 0x2100, 0x2100, 6, 2, 2},
        {"ibrd", [&] { return simulator.ibrd(16, buffer, 10); }, 0x2000, 0x2000, 6, 4, 4},
        {"ibrd timed out", [&] { return simulator.ibrd(16, buffer, 10); }, 0xC000, 0xC000, 6, 0, 0},
        // Without words, and with a status of another driver's (no CMPL): the status word is the
        // result as it was recorded.
        {"ibrd without words", [&] { return simulator.ibrd(16, buffer, 10); }, 0x2000, 0x2000, 6, 2,
         2},
        {"ibonl", [&] { return simulator.ibonl(16, 0); }, 0x100, 0x100, 6, 0, 0},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(count_long, c.count_long);
    }
    EXPECT_EQ(std::string(buffer, 2), "ab");
}

// The faults reach the error output at the first call; the tests' setting ends the process on
// them instead.
TEST(Simulator, FaultsAreShownOrEndTheProcessAtTheTestsChoice) {
    const std::vector<std::string> faults = {"s.toml:2: unknown key 'replys'", "t: no"};
    EXPECT_EQ(sim::fault_message(faults),
              "The simulated analyzer cannot use its settings:\n\n"
              "s.toml:2: unknown key 'replys'\nt: no\n\n"
              "It stays switched off: nothing answers on the bus until the program is started "
              "again with settings it can use (GPIB_SIM_SCENARIO, GPIB_SIM_TRACE).");
    const std::string line = "gpib simulator: s.toml:2: unknown key 'replys'; t: no; the "
                             "simulated analyzer stays switched off\n";
    auto with_faults = [&] {
        sim::Setup setup;
        setup.faults = faults;
        return setup;
    };
    set_env("ORVANEL_FAULTS", "exit");
    EXPECT_EXIT(
        {
            sim::StandIn stand_in(with_faults());
            stand_in.ibdev(0, 8, 0, 13, 1, 0);
        },
        testing::ExitedWithCode(3), line + "Simulated analyzer: ORVANEL_FAULTS=exit");
    // Said once, at the first call; a message box on Windows shows them too, unless the switch
    // is set.
    set_env("ORVANEL_FAULTS", "stderr");
    testing::internal::CaptureStderr();
    {
        sim::StandIn stand_in(with_faults());
        EXPECT_EQ(stand_in.ibdev(0, 8, 0, 13, 1, 0), 1);
        stand_in.ibonl(1, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    set_env("ORVANEL_FAULTS", "");
}
