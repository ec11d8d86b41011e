// The analyzer model: its status registers, its measurement times and its answers, first on its
// own and then behind the stand-in driver under the program's own procedures.
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "sim/analyzer.h"
#include "sim/fault_report.h"
#include "tests/support/commands.h"
#include "tests/support/fake_window.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace testing_support;
using Answers = std::vector<std::string>;

namespace {

// The harmonics measurement up to its query.
const std::vector<std::string> harmonics_commands(harmonics_setup.begin(),
                                                  harmonics_setup.end() - 1);

// A model on its own, with a clock the test moves.
struct Model {
    explicit Model(sim::AnalyzerOptions options = instant()) : analyzer(options) {}
    static sim::AnalyzerOptions instant() {
        sim::AnalyzerOptions options;
        options.sweep_us = 0;
        return options;
    }
    Answers ask(const std::string& text) {
        sim::WriteOutcome outcome = analyzer.write(text, now);
        last_busy_until = outcome.busy_until;
        last_rule = outcome.rule;
        Answers answers;
        for (const sim::AnswerMessage& m : outcome.answers)
            answers.push_back(m.bytes);
        return answers;
    }
    void send(const std::vector<std::string>& commands) {
        for (const std::string& c : commands)
            EXPECT_EQ(ask(c), Answers{}) << c;
    }
    sim::Analyzer analyzer;
    sim::Micros now = 0;
    sim::Micros last_busy_until = 0;
    std::string last_rule;
};

// "1.517030E+09,-25.22": frequency in Hz and level in dBm.
bool split_line(const std::string& line, double& hz, double& db) {
    static const std::regex form(R"(^(\d\.\d{6}E\+\d{2}),(-?\d+\.\d{2})$)");
    std::smatch m;
    if (!std::regex_match(line, m, form))
        return false;
    hz = std::stod(m[1]);
    db = std::stod(m[2]);
    return true;
}

// A logged line back to its answer: the padding cut off.
std::string answer_of(const std::u16string& line) {
    std::string text(line.begin(), line.end());
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::vector<std::u16string> lines_of(const std::u16string& log) {
    std::vector<std::u16string> lines;
    for (std::size_t begin = 0; begin < log.size();) {
        std::size_t end = log.find(u"\r\n", begin);
        lines.push_back(log.substr(begin, end - begin));
        begin = end == std::u16string::npos ? log.size() : end + 2;
    }
    return lines;
}

} // namespace

TEST(AnalyzerStatus, RegistersFollowTheCommandsStepByStep) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, Answers>> steps;
    } cases[] = {
        {"status byte: operation end, service request, not cleared by reading",
         {{"SI", {}},
          {"*STB?", {"0"}},
          {"OPR 8", {}},
          {"*STB?", {"128"}},
          {"*SRE 160", {}},
          {"*STB?", {"192"}},
          {"*STB?", {"192"}},
          {"*CLS", {}},
          {"*STB?", {"0"}}}},
        {"event register: answered and cleared, one bit per kind of error",
         {{"*CLS", {}},
          {"FREQ 3", {}},
          {"*ESR?", {"32"}},
          {"*ESR?", {"0"}},
          {"MFL?", {}},
          {"*ESR?", {"4"}},
          {"HARMNUM 11", {}},
          {"*ESR?", {"16"}},
          {"SPRFIN 3GZ, 2GZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB", {}},
          {"*ESR?", {"16"}},
          {"CF 1000XZ", {}},
          {"*ESR?", {"32"}}}},
        {"event status bit follows the enable mask",
         {{"SI", {}},
          {"*CLS", {}},
          {"*ESE 0", {}},
          {"NONSENSE", {}},
          {"*STB?", {"0"}},
          {"*ESE 32", {}},
          {"*ESE?", {"32"}},
          {"*STB?", {"32"}},
          {"*CLS", {}},
          {"*STB?", {"0"}}}},
        {"several commands in one text, one answer each",
         {{"*CLS; OPR 8; *SRE?", {"0"}},
          {"*SRE 32; *SRE?; *IDN?", {"32", "SIMULATED,SPECTRUM ANALYZER,0,1.00"}}}},
        {"preset leaves the status alone and drops the marker",
         {{"CF 2GZ; TS; PS", {}},
          {"MFL?", {"*"}},
          {"BOGUS", {}},
          {"IP", {}},
          {"MFL?", {}},
          {"*ESR?", {"36"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        for (const auto& [command, expected] : c.steps) {
            Answers answers = model.ask(command);
            if (expected == Answers{"*"}) // one answer, whatever its value
                EXPECT_EQ(answers.size(), 1u) << command;
            else
                EXPECT_EQ(answers, expected) << command;
        }
    }
}

TEST(AnalyzerSettings, EverySettingReadsBackAsSentAndPresetRestoresIt) {
    const struct {
        const char* set;
        const char* query;
        const char* after_set;
        const char* after_preset;
    } cases[] = {
        {"CF1000MZ", "CF?", "1.000000E+09", "1.500000E+09"},
        {"SP 10MZ", "SP?", "1.000000E+07", "3.000000E+09"},
        {"RB 1MZ; VB 30KZ", "RB?; VB?", "1.000000E+06;3.000000E+04", "3.000000E+06;3.000000E+06"},
        {"RB AUTO", "RB?", "3.000000E+06", "3.000000E+06"},
        {"RL -10 DB", "RL?", "-10.00", "0.00"},
        {"RO ON; RO 2.5 DB", "RO?", "2.50", "0.00"},
        {"DET POS", "DET?", "POS", "NRM"},
        {"DY 0.1", "DY?", "0.10", "10.00"},
        {"HARMNUM 3", "HARMNUM?", "3", "5"},
        {"SPRTBL 2", "SPRTBL?", "2", "0"},
        {"CF 4GZ; PS", "MKF?", "4.000000E+09", ""},
    };
    auto joined = [](const Answers& answers) {
        std::string out;
        for (const std::string& a : answers)
            out += (out.empty() ? "" : ";") + a;
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        Model model;
        model.send({c.set, "RFC RFC1"});
        EXPECT_EQ(joined(model.ask(c.query)), c.after_set);
        model.send({"IP"});
        EXPECT_EQ(joined(model.ask(c.query)), c.after_preset);
        EXPECT_EQ(model.ask("*ESR?"), Answers{c.after_preset[0] ? "0" : "4"});
    }
}

// A scenario's settings are the analyzer as it is found: its queries tell them, and a preset
// replaces them with the preset's own.
TEST(AnalyzerSettings, TheSettingsItIsFoundInHoldUntilAPreset) {
    sim::AnalyzerOptions options = Model::instant();
    options.power_on.centre_hz = 2e9;
    options.power_on.offset_on = true;
    options.power_on.offset_db = 1.5;
    options.power_on.detector = "NEG";
    options.power_on.harmonics = 2;
    Model model(options);
    EXPECT_EQ(model.ask("CF?; RO?; DET?; HARMNUM?"), (Answers{"2.000000E+09", "1.50", "NEG", "2"}));
    model.send({"PS"});
    const Answers offset_marker = model.ask("MFL?");
    model.send({"RO OFF", "PS"});
    const Answers plain_marker = model.ask("MFL?");
    ASSERT_EQ(offset_marker.size(), 1u);
    ASSERT_EQ(plain_marker.size(), 1u);
    EXPECT_NEAR(std::stod(offset_marker[0]) - std::stod(plain_marker[0]), 1.5, 0.001);
    model.send({"IP"});
    EXPECT_EQ(model.ask("CF?; RO?; DET?; HARMNUM?"), (Answers{"1.500000E+09", "0.00", "NRM", "5"}));
}

// A value far beyond any instrument's range still reads back as the number it is.
TEST(AnalyzerSettings, ALargeValueReadsBackInFull) {
    Model model;
    for (const char* set : {"RL 1e300", "RO 1e300 DB", "DY 1e300"}) {
        SCOPED_TRACE(set);
        model.send({set});
        const std::string query = std::string(set).substr(0, 2) + "?";
        const Answers answers = model.ask(query);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].size(), 301u + 3) << answers[0];
        EXPECT_EQ(answers[0].substr(answers[0].size() - 3), ".00");
        EXPECT_DOUBLE_EQ(std::stod(answers[0]), 1e300);
    }
    model.send({"SPRTBL 1e10"});
    EXPECT_EQ(model.ask("SPRTBL?"), Answers{"10000000000"});
}

TEST(AnalyzerStatus, ErrorsAreNamedInTheTraceRule) {
    Model model;
    model.ask("SPURI ON; JUNK 1; SPURI?");
    EXPECT_EQ(model.last_rule, "model: command error \"JUNK 1\"");
    model.ask("HARM?");
    EXPECT_EQ(model.last_rule, "model: query error \"HARM?\": nothing to answer");
    model.ask(std::string("\xFF\x01", 2));
    EXPECT_EQ(model.last_rule, "model: command error \"??\"");
    model.ask("TS");
    EXPECT_EQ(model.last_rule, "model");
}

TEST(AnalyzerTime, MeasurementsTakeTheirSweepsAndEndWithTheOperationBit) {
    sim::AnalyzerOptions options;
    options.sweep_us = 200000;
    const struct {
        const char* name;
        std::vector<std::string> setup;
        sim::Micros take_sweep;
    } cases[] = {
        {"one sweep", {"SI"}, 200000},
        {"harmonics: one sweep per harmonic", {"HARMNUM 4", "HARM ON"}, 800000},
        {"spurious table: one sweep per range",
         {"SPRFDEL", spurious_setup[3], spurious_setup[4], spurious_setup[5], "SPURI ON"},
         600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model model(options);
        model.send(c.setup);
        model.now = 1000000;
        model.send({"*CLS", "OPR 8", "TS"});
        EXPECT_EQ(model.last_busy_until, 1000000 + c.take_sweep);
        model.now = model.last_busy_until;
        EXPECT_EQ(model.ask("*STB?"), Answers{"128"});
    }
}

TEST(AnalyzerTime, ContinuousSpuriousTableEndsOneRangeAtATime) {
    sim::AnalyzerOptions options;
    options.sweep_us = 200000;
    Model model(options);
    model.send(spurious_setup); // the running sweep ends at 200 ms, the ranges follow
    model.send({"*CLS", "OPR 8"});
    std::vector<std::string> groups;
    for (sim::Micros t : {100000, 199999, 200000, 300000, 400000, 500000}) {
        model.now = t;
        Answers stb = model.ask("*STB?");
        groups.push_back(stb[0]);
        model.send({"*CLS"});
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"0", "0", "128", "0", "128", "0"}));
    // Two ranges measured so far: the third group has no spur yet.
    model.now = 500001;
    Answers table = model.ask("SI; SPURI?");
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.back(), "0");
    model.now = 800000;
    EXPECT_NE(model.ask("SPURI?"), table);
}

TEST(AnalyzerAnswers, SpuriousTableHasAGroupPerRangeWithItsSpursInside) {
    const struct { double start, stop; } ranges[] = {{30e6, 750e6}, {750e6, 2.1e9}, {2e9, 3e9}};
    int total = 0;
    for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        sim::AnalyzerOptions options = Model::instant();
        options.seed = seed;
        Model model(options);
        model.send(spurious_setup);
        model.send({"*CLS", "OPR 8", "*SRE 160", "*CLS", "SI"});
        Answers table = model.ask("SPURI?");
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table[0], "3");
        std::size_t at = 1;
        for (const auto& r : ranges) {
            ASSERT_LT(at, table.size());
            int found = std::stoi(table[at++]);
            EXPECT_GE(found, 0);
            double previous = 0;
            for (int k = 0; k < found; ++k, ++at) {
                ASSERT_LT(at, table.size());
                double hz = 0, db = 0;
                ASSERT_TRUE(split_line(table[at], hz, db)) << table[at];
                EXPECT_GT(hz, r.start);
                EXPECT_LT(hz, r.stop);
                EXPECT_GE(hz, previous);
                EXPECT_LT(db, -13.0);
                EXPECT_GT(db, -40.0);
                previous = hz;
            }
            total += found;
        }
        EXPECT_EQ(at, table.size());

        Model again(options);
        again.send(spurious_setup);
        again.send({"*CLS", "OPR 8", "*SRE 160", "*CLS", "SI"});
        EXPECT_EQ(again.ask("SPURI?"), table);
    }
    EXPECT_GT(total, 0);
}

TEST(AnalyzerAnswers, HarmonicsOfTheFundamentalAndAFallingMarkerLevel) {
    Model model;
    model.send(harmonics_commands);
    Answers harmonics = model.ask("HARM?");
    ASSERT_EQ(harmonics.size(), 4u);
    EXPECT_EQ(harmonics[0], "3");
    double previous_db = 0;
    for (int order = 1; order <= 3; ++order) {
        double hz = 0, db = 0;
        ASSERT_TRUE(split_line(harmonics[order], hz, db)) << harmonics[order];
        EXPECT_EQ(hz, order * 2e9);
        EXPECT_LT(db, previous_db);
        previous_db = db;
    }
    EXPECT_EQ(model.ask("HARMNUM 5; TS; HARM?").size(), 6u);
    EXPECT_EQ(model.ask("HARM OFF; CONTS; HARM?"), Answers{});

    double previous = 0;
    for (int mhz : fixed_frequencies_mhz) {
        Answers level = model.ask("CF" + std::to_string(mhz) + "MZ; TS; PS; MFL?");
        ASSERT_EQ(level.size(), 1u);
        double db = std::stod(level[0]);
        EXPECT_TRUE(std::regex_match(level[0], std::regex(R"(-\d+\.\d\d)"))) << level[0];
        if (mhz > fixed_frequencies_mhz[0]) {
            EXPECT_LT(db, previous) << mhz;
        }
        previous = db;
    }
}

TEST(AnalyzerAnswers, TheTerminatorEndsEveryMessage) {
    for (const std::string terminator : {"\r\n", "\n"}) {
        sim::AnalyzerOptions options = Model::instant();
        options.terminator = terminator;
        Model model(options);
        model.send(harmonics_commands);
        for (const std::string& message : model.ask("HARM?; *STB?")) {
            ASSERT_GE(message.size(), terminator.size() + 1);
            EXPECT_EQ(message.substr(message.size() - terminator.size()), terminator);
            EXPECT_EQ(message.find('\r'),
                      terminator == "\n" ? std::string::npos : message.size() - 2);
        }
    }
}

// Behind the stand-in, each button's procedure logs what the model answered.
TEST(AnalyzerBehindTheDriver, EachButtonLogsTheModelsAnswers) {
    SimBus bus;
    FakeWindow window;
    Command2_Click(window);
    Command3_Click(window);
    Command4_Click(window);

    std::vector<std::string> answered, polls;
    for (const TraceCall& call : bus.trace()) {
        if (call.function == "ibrd" && call.args.ends_with(" 100"))
            answered.push_back(call.data);
        if (call.function == "ibrd" && call.args.ends_with(" 10"))
            polls.push_back(call.data);
        EXPECT_EQ(call.rule.find("error"), std::string::npos) << describe(call) << call.rule;
    }
    // Each of the three waits ends at its first poll: a range has been measured.
    EXPECT_EQ(polls, (std::vector<std::string>{"192", "192", "192"}));
    EXPECT_EQ(window.elapsed_ms(), 30);

    std::vector<std::u16string> lines = lines_of(window.log);
    std::vector<std::string> logged;
    for (const std::u16string& line : lines)
        if (line.size() == 100)
            logged.push_back(answer_of(line));
    EXPECT_EQ(logged, answered);
    ASSERT_GE(answered.size(), 1u + 3 + 4 + 8);
    EXPECT_EQ(answered[0], "3");
    std::size_t harmonics = answered.size() - 12;
    EXPECT_EQ(answered[harmonics], "3");
    EXPECT_EQ(answered[harmonics + 1].substr(0, 13), "2.000000E+09,");
    EXPECT_EQ(lines[0], u"Spurious");
}

TEST(AnalyzerBehindTheDriver, ScenarioKeysOverrideOnlyWhatTheyName) {
    const struct {
        const char* name;
        std::string scenario;
        std::vector<std::string> mfl; // the eight fixed-frequency answers as read
        std::string rule;             // of the first MFL? read
    } cases[] = {
        {"the model", "", {}, "model:MFL?"},
        {"scripted replies win, the model answers the rest",
         "[replies]\n\"MFL?\" = [\"-1\", \"-2\"]\n",
         {"-1", "-2", "", "", "", "", "", ""},
         "scenario:MFL?[0]"},
        {"model switched off", "[model]\nenabled = false\n", std::vector<std::string>(8, ""),
         "no reply"},
        {"a delay within the I/O timeout", "[delays]\n\"MFL?\" = 9000\n", {}, "model:MFL?"},
        {"a delay past the I/O timeout", "[delays]\n\"MFL?\" = 10001\n",
         std::vector<std::string>(8, ""), "model:MFL?, not ready yet"},
        {"terminator", "[model]\nterminator = \"crlf\"\n", {}, "model:MFL?"},
    };
    std::vector<std::string> model_levels;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus("time = \"virtual\"\n" + c.scenario);
        FakeWindow window;
        Command4_Click(window);
        std::vector<std::string> reads, rules;
        for (const TraceCall& call : bus.trace())
            if (call.function == "ibrd") {
                reads.push_back(call.data);
                rules.push_back(call.rule);
            }
        ASSERT_EQ(reads.size(), 8u);
        EXPECT_EQ(rules[0], c.rule);
        if (model_levels.empty())
            model_levels = reads;
        std::vector<std::string> expected = c.mfl.empty() ? model_levels : c.mfl;
        if (c.scenario.find("crlf") != std::string::npos)
            for (std::string& level : expected)
                level += "\r\n";
        EXPECT_EQ(reads, expected);
    }
}

TEST(AnalyzerBehindTheDriver, AScriptedTableStillWaitsOnTheModelsStatus) {
    SimBus bus("time = \"virtual\"\n[replies]\n\"SPURI?\" = [\"1\", \"1\", \"scripted spur\"]\n");
    FakeWindow window;
    Command2_Click(window);
    std::vector<std::string> polls;
    for (const TraceCall& call : bus.trace())
        if (call.function == "ibrd" && call.args.ends_with(" 10"))
            polls.push_back(call.data + " " + call.rule);
    EXPECT_EQ(polls, std::vector<std::string>(3, "192 model:*STB?"));
    EXPECT_EQ(window.log, u"Spurious\r\n\r\n" + line("1") + line("1") + line("scripted spur"));
}

TEST(AnalyzerBehindTheDriver, TheSeedChoosesTheTableAndTheSameSeedRepeatsIt) {
    auto table = [](const std::string& seed) {
        SimBus bus("time = \"virtual\"\n[model]\nseed = " + seed + "\n");
        FakeWindow window;
        Command2_Click(window);
        return window.log;
    };
    EXPECT_EQ(table("7"), table("7"));
    EXPECT_NE(table("7"), table("8"));
}

TEST(AnalyzerBehindTheDriver, TheAnalyzerKeepsItsStateAcrossConnections) {
    SimBus bus;
    FakeWindow window;
    open_analyzer(instrument_ud);
    gpib_write(instrument_ud, u"CF 3GZ; TS; PS");
    gpib_offline(instrument_ud, 0);
    open_analyzer(instrument_ud);
    gpib_write(instrument_ud, u"MFL?");
    std::u16string buffer;
    read_and_log(window, buffer);
    EXPECT_EQ(instrument_ud, 2);
    EXPECT_TRUE(std::regex_match(answer_of(buffer), std::regex(R"(-\d+\.\d\d)")))
        << answer_of(buffer);
    // A read with nothing asked is a query error.
    read_and_log(window, buffer);
    gpib_write(instrument_ud, u"*ESR?");
    read_and_log(window, buffer);
    EXPECT_EQ(answer_of(buffer), "4");
}

#ifdef _WIN32
// The stand-in's message boxes while it runs: each one's text, read and then closed with OK.
class MessageBoxes {
public:
    MessageBoxes() : m_watch([this] { watch(); }) {}
    ~MessageBoxes() { stop(); }
    std::vector<std::string> stop() {
        m_stop = true;
        if (m_watch.joinable())
            m_watch.join();
        return m_texts;
    }

private:
    void watch() {
        while (!m_stop) {
            HWND box = FindWindowW(L"#32770", L"Simulated analyzer");
            if (!box) {
                Sleep(10);
                continue;
            }
            wchar_t text[2048] = L"";
            GetDlgItemTextW(box, 0xFFFF, text, 2048);
            const std::wstring wide(text);
            std::string narrow(wide.begin(), wide.end());
            // The error icon (IDI_ERROR), as the stand-in asked for it.
            const HICON icon =
                reinterpret_cast<HICON>(SendDlgItemMessageW(box, 0x0440, STM_GETICON, 0, 0));
            if (icon != LoadIconW(nullptr, MAKEINTRESOURCEW(32513)))
                narrow += " [not the error icon]";
            m_texts.push_back(narrow);
            SendMessageW(box, WM_COMMAND, IDOK, 0);
            while (IsWindow(box))
                Sleep(10);
        }
    }
    std::atomic<bool> m_stop{false};
    std::vector<std::string> m_texts;
    std::thread m_watch;
};
#endif

// A scenario the stand-in cannot use leaves the program running: its reason reaches the person
// once (a message box on Windows, the error output on Linux), and the analyzer is switched off,
// so each click ends as with nobody at the address, and ends at once.
TEST(AnalyzerBehindTheDriver, AScenarioItCannotUseLeavesTheProgramRunning) {
    SimBus bus;
    const std::string fault =
        (bus.folder() / "scenario.toml").string() + ":2: unknown key 'replys'";
#ifdef _WIN32
    MessageBoxes boxes;
#else
    testing::internal::CaptureStderr();
#endif
    bus.restart_driver("time = \"virtual\"\nreplys = {}\n", SimBus::Faults::shown);
    FakeWindow window;
    Command4_Click(window);
    Command2_Click(window);
#ifdef _WIN32
    EXPECT_EQ(boxes.stop(), std::vector<std::string>{sim::fault_message({fault})});
#else
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gpib simulator: " + fault + "; the simulated analyzer stays switched off\n");
#endif
    std::vector<std::string> rules;
    for (const TraceCall& call : bus.trace())
        if (call.function == "ibwrt" || call.function == "ibrd")
            rules.push_back(call.rule);
    ASSERT_GE(rules.size(), 8u);
    EXPECT_EQ(rules, std::vector<std::string>(rules.size(), "switched off"));
    // Every answer logged is blank, as a read that failed leaves it.
    int blank = 0;
    for (const std::u16string& line : lines_of(window.log))
        if (line.size() == 100) {
            EXPECT_EQ(line, std::u16string(100, u' '));
            ++blank;
        }
    EXPECT_GE(blank, 8);
}
