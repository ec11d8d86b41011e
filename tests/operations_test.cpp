// The four click handlers on a fake window, against the stand-in driver in virtual time.
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "tests/support/commands.h"
#include "tests/support/fake_window.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST(Preset, WritesTwoCommandsPausesAndLogsOneLine) {
    SimBus bus;
    FakeWindow window;
    Command1_Click(window);
    EXPECT_EQ(bus.calls(), connection(writes(1, {"RFC RFC1", "IP"})));
    EXPECT_EQ(window.log, u"Instrument Preset  ------------->>> End of Preset\r\n\r\n");
    EXPECT_EQ(window.pauses, std::vector<int>{1500});
    EXPECT_EQ(window.event_rounds, 0);
}

TEST(Connection, EveryClickOpensAnewAndTheNewDescriptorReplacesTheOld) {
    SimBus bus;
    FakeWindow window;
    Command1_Click(window);
    Command1_Click(window);
    EXPECT_EQ(instrument_ud, 2);
    Calls expected = connection(writes(1, {"RFC RFC1", "IP"}));
    append(expected, {open_call(), write_call(2, "RFC RFC1"), write_call(2, "IP"), offline_call(2),
                      offline_call(0)});
    EXPECT_EQ(bus.calls(), expected);
}

TEST(Connection, AFailedOpenStillRunsTheOperationOnWhateverCameBack) {
    SimBus bus("time = \"virtual\"\nibdev = -1\n");
    FakeWindow window;
    Command1_Click(window);
    EXPECT_EQ(bus.calls(), connection(writes(-1, {"RFC RFC1", "IP"}), -1));
    EXPECT_EQ(window.log, u"Instrument Preset  ------------->>> End of Preset\r\n\r\n");
}

TEST(ReadAndLog, LogsTheWholeBufferAndKeepsWhatTheDriverHoldsBack) {
    const std::string long_answer(130, 'x');
    SimBus bus(scenario({{"Q?", {"12 bytes\r\n..", long_answer}}}));
    FakeWindow window;
    open_analyzer(instrument_ud);
    gpib_write(instrument_ud, u"Q?");
    std::u16string buffer = u"old";
    read_and_log(window, buffer);
    EXPECT_EQ(buffer.size(), 100u);
    read_and_log(window, buffer);
    read_and_log(window, buffer); // the 30 bytes beyond the first 100
    read_and_log(window, buffer); // nothing left: a blank line
    EXPECT_EQ(window.log, line("12 bytes\r\n..") + line(std::string(100, 'x')) +
                              line(std::string(30, 'x')) + line(""));
}

TEST(SpuriousTable, ReadsEveryGroupAfterTheOneQuery) {
    SimBus bus(scenario({{"*STB?", {"128", "160", "128"}},
                         {"*ESR?", {"16"}},
                         {"SPURI?", {"3\r\n", "2", "a1", "a2", "0", "1", "c1"}}}));
    FakeWindow window;
    Command2_Click(window);

    Calls waits = operation_wait(1, {"128"});
    append(waits, operation_wait(1, {"160"}));
    append(waits, {write_call(1, "*ESR?"), read_call(1, 10, "16")});
    append(waits, operation_wait(1, {"128"}));
    EXPECT_EQ(bus.calls(),
              connection(spurious_table_bus(1, waits, {"3\r\n", "2", "a1", "a2", "0", "1", "c1"})));

    EXPECT_EQ(window.log, u"Spurious\r\n\r\n" + line("3\r\n") + line("2") + line("a1") +
                              line("a2") + line("0") + line("1") + line("c1"));
}

TEST(SpuriousTable, CountsDecideTheReadsAndTheClosingCommandsAlwaysGoOut) {
    const struct {
        const char* name;
        Replies table;
        int reads;
    } cases[] = {
        {"no groups", {"0", "never read"}, 1},
        {"negative group count", {"-2", "never read"}, 1},
        {"count with blanks and LF", {" 2 \n", "1\r\n", "x", " 0", "y"}, 4},
        {"group length below zero", {"2", "-1", "0"}, 3},
        {"count that is no number", {"two", "1", "x"}, 1},
        {"count outside 16 bits", {"40000", "1", "x"}, 1},
        {"fraction rounds half to even", {"1.5", "0", "0", "z"}, 3},
        {"no answer at all", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus(scenario({{"*STB?", {"128", "128", "128"}}, {"SPURI?", c.table}}));
        FakeWindow window;
        Command2_Click(window);
        Replies answers;
        std::u16string expected_log = u"Spurious\r\n\r\n";
        for (int i = 0; i < c.reads; ++i) {
            answers.push_back(i < int(c.table.size()) ? c.table[i] : "");
            expected_log += line(answers.back());
        }
        Calls waits;
        for (int i = 0; i < 3; ++i)
            append(waits, operation_wait(1, {"128"}));
        EXPECT_EQ(bus.calls(), connection(spurious_table_bus(1, waits, answers)));
        EXPECT_EQ(window.log, expected_log);
    }
}

TEST(SpuriousTable, ThreeWaitsThatAllTimeOutEachRunTheirOwnTimeout) {
    // A listed query with no replies gets none: the model never raises the status bits here.
    SimBus bus(scenario({{"*STB?", {}}, {"SPURI?", {"0"}}}));
    FakeWindow window;
    Command2_Click(window);
    EXPECT_EQ(window.elapsed_ms(), 3 * 10010);
    int waits = 0;
    for (const std::string& call : bus.calls())
        waits += call == write_call(1, "OPR 8");
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(window.log, u"Spurious\r\n\r\n" + line("0"));
}

TEST(SpuriousTable, AClickDuringAWaitStartsNothing) {
    SimBus bus(scenario({{"*STB?", {"0", "128", "128", "128"}}, {"SPURI?", {"0"}}}));
    FakeWindow window;
    int nested = 0;
    window.on_events = [&] {
        ++nested;
        Command3_Click(window);
        Command1_Click(window);
    };
    Command2_Click(window);
    EXPECT_EQ(nested, 4);
    int opens = 0;
    for (const std::string& call : bus.calls())
        opens += call == open_call();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(window.log, u"Spurious\r\n\r\n" + line("0"));
    EXPECT_FALSE(connection_running());
}

TEST(Harmonics, TheCountAnswerDecidesHowManyLinesFollow) {
    const struct {
        std::string count;
        int further;
    } cases[] = {{"3", 3}, {" 3\r\n", 3}, {"2.5", 2}, {"3.5", 4},
                 {"0", 0}, {"-1", 0},     {"", 0},    {"abc", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("count answer \"" + c.count + "\"");
        Replies answers{c.count,           "H1 2000MZ -10DB", "H2 4000MZ -45DB",
                        "H3 6000MZ -52DB", "H4 8000MZ -60DB", "H5 never read"};
        SimBus bus(scenario({{"HARM?", answers}}));
        FakeWindow window;
        Command3_Click(window);
        const Replies read(answers.begin(), answers.begin() + 1 + c.further);
        std::u16string expected = u"Harmonics\r\n\r\n";
        for (const std::string& answer : read)
            expected += line(answer);
        EXPECT_EQ(window.log, expected);
        EXPECT_EQ(bus.calls(), connection(harmonics_bus(1, read)));
    }
}

TEST(Harmonics, WholeBusOfOneRun) {
    SimBus bus(scenario({{"HARM?", {"2\r\n", "first", "second"}}}));
    FakeWindow window;
    Command3_Click(window);
    EXPECT_EQ(bus.calls(), connection(harmonics_bus(1, {"2\r\n", "first", "second"})));
}

TEST(SpuriousFix, MeasuresEightFrequenciesInAscendingOrder) {
    Replies levels{"-10.5", "-11.0", "-12.5", "-14.0", "-15.5", "-17.0", "-18.5", "-20.0"};
    SimBus bus(scenario({{"MFL?", levels}}));
    FakeWindow window;
    Command4_Click(window);

    EXPECT_EQ(bus.calls(), connection(fixed_frequency_bus(1, levels)));
    std::u16string log = u"Spurious: Fixed Frequency Mode\r\n\r\n";
    for (const std::string& level : levels)
        log += line(level);
    EXPECT_EQ(window.log, log);

    int commands = 0, sweeps = 0;
    for (const std::string& call : bus.calls()) {
        commands += call.rfind("ibwrt", 0) == 0;
        sweeps += call == write_call(1, "TS");
    }
    EXPECT_EQ(commands, 41);
    EXPECT_EQ(sweeps, 9);
}

TEST(SpuriousFix, AReadThatDeliversNothingLeavesABlankLineAndTheRestGoesOn) {
    Replies levels{"-10.5", "", "-12.5", "", "-15.5", "-17.0", "", "-20.0"};
    SimBus bus(scenario({{"MFL?", levels}}));
    FakeWindow window;
    Command4_Click(window);
    std::u16string log = u"Spurious: Fixed Frequency Mode\r\n\r\n";
    for (const std::string& level : levels)
        log += line(level);
    EXPECT_EQ(window.log, log);
    EXPECT_EQ(bus.calls(), connection(fixed_frequency_bus(1, levels)));
}
