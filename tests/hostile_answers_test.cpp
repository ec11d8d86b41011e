// Whatever the analyzer answers, at every place that reads an answer: each operation logs every
// read as one whole line, reads as many lines as the counts say, and always ends with its
// closing commands and both offline steps.
#include "measure/measure.h"
#include "tests/support/fake_window.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace testing_support;

namespace {

struct Hostile {
    const char* name;
    std::string bytes;
    int count;      // the count it gives, taken from its first 100 bytes
    int16_t number; // the status or event value it gives, read from its first 10 bytes
};

std::string high_bytes() {
    std::string bytes = "7";
    for (int c = 0x80; c <= 0xFF; ++c)
        bytes += static_cast<char>(c);
    return bytes;
}

const std::vector<Hostile>& hostile_answers() {
    static const std::vector<Hostile> answers = {
        {"empty", "", 0, 0},
        {"all blanks", std::string(20, ' '), 0, 0},
        {"exactly 100 bytes", "2" + std::string(98, ' ') + "\n", 2, 2},
        {"more than 100 bytes", "1" + std::string(119, ' ') + "\r\n", 1, 1},
        {"NUL bytes", std::string("3\0\0", 3), 0, 3},
        {"bytes 0x80 to 0xFF", high_bytes(), 0, 7},
        {"lone CR", "\r5", 5, 0},
        {"lone LF", "\n6", 6, 6},
        {"1e400", "1e400", 0, 0},
        {"-0", "-0", 0, 0},
        {"+", "+", 0, 0},
        {".", ".", 0, 0},
        {"32767", "32767", 32767, 32767},
        {"32768", "32768", 0, 0},
        {"-32769", "-32769", 0, 0},
        {"2.5", "2.5", 2, 2},
        {"nan", "nan", 0, 0},
        {"inf", "inf", 0, 0},
        {"0x10", "0x10", 0, 0},
    };
    return answers;
}

// What one run left behind.
struct Outcome {
    std::vector<TraceCall> trace;
    Calls calls;
    std::u16string log;
    std::vector<std::string> errors;
};

int count_calls(const Calls& calls, const std::string& call) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

struct Place {
    const char* name;
    void (*click)(WindowPort&);
    std::u16string heading;
    Calls closing; // the operation's last commands
    std::function<QueryReplies(const Hostile&)> replies;
    // How many 100-byte reads the operation makes with this answer in this place.
    std::function<int(const Hostile&)> reads;
    // What else this place decides.
    std::function<void(const Hostile&, const Outcome&)> more = [](const Hostile&, const Outcome&) {
    };
};

const Replies quick_status = {"128", "128", "128"};
const Calls spurious_closing = writes(1, {"SPURI OFF", "CONTS"});
const Calls harmonics_closing = writes(1, {"HARM OFF; CONTS"});
const Calls fix_closing = writes(1, {"CONTS"});

// The polls of the first status wait: one when the answer shows bit 5 or 7, else a second one
// that sees "128"; "*ESR?" only after bit 5.
void first_wait(const Hostile& h, const Outcome& run) {
    const bool event = (h.number & 0xA0) != 0;
    Calls first(run.calls.begin(),
                std::find(run.calls.begin(), run.calls.end(), write_call(1, "OPR 8")) + 1);
    auto second_wait =
        std::find(run.calls.begin() + first.size(), run.calls.end(), write_call(1, "OPR 8"));
    Calls wait(run.calls.begin() + first.size(), second_wait);
    EXPECT_EQ(count_calls(wait, write_call(1, "*STB?")), event ? 1 : 2);
    EXPECT_EQ(count_calls(wait, write_call(1, "*ESR?")), (h.number & 0x20) != 0 ? 1 : 0);
}

const Place places[] = {
    {"spurious group count", Command2_Click, u"Spurious\r\n\r\n", spurious_closing,
     [](const Hostile& h) {
         return QueryReplies{{"*STB?", quick_status}, {"SPURI?", {h.bytes}}};
     },
     // Every group's first line is blank (or the rest of a long answer): length 0.
     [](const Hostile& h) { return 1 + h.count; }},
    {"spurious group length", Command2_Click, u"Spurious\r\n\r\n", spurious_closing,
     [](const Hostile& h) {
         return QueryReplies{{"*STB?", quick_status}, {"SPURI?", {"1", h.bytes}}};
     },
     [](const Hostile& h) { return 2 + h.count; }},
    {"spurious group line", Command2_Click, u"Spurious\r\n\r\n", spurious_closing,
     [](const Hostile& h) {
         return QueryReplies{{"*STB?", quick_status}, {"SPURI?", {"1", "2", h.bytes, "last"}}};
     },
     [](const Hostile&) { return 4; }},
    {"harmonics count", Command3_Click, u"Harmonics\r\n\r\n", harmonics_closing,
     [](const Hostile& h) {
         return QueryReplies{{"HARM?", {h.bytes}}};
     },
     [](const Hostile& h) { return 1 + h.count; }},
    {"harmonics line", Command3_Click, u"Harmonics\r\n\r\n", harmonics_closing,
     [](const Hostile& h) {
         return QueryReplies{{"HARM?", {"2", h.bytes, "last"}}};
     },
     [](const Hostile&) { return 3; }},
    {"marker level", Command4_Click, u"Spurious: Fixed Frequency Mode\r\n\r\n", fix_closing,
     [](const Hostile& h) {
         return QueryReplies{{"MFL?", {h.bytes, "-11", "-12", "-13", "-14", "-15", "-16", "-17"}}};
     },
     [](const Hostile&) { return 8; },
     [](const Hostile&, const Outcome& run) {
         EXPECT_EQ(std::count_if(run.calls.begin(), run.calls.end(),
                                 [](const std::string& c) { return c.rfind("ibwrt", 0) == 0; }),
                   41);
     }},
    {"status byte", Command2_Click, u"Spurious\r\n\r\n", spurious_closing,
     [](const Hostile& h) {
         return QueryReplies{
             {"*STB?", {h.bytes, "128", "128", "128"}}, {"*ESR?", {"0"}}, {"SPURI?", {"0"}}};
     },
     [](const Hostile&) { return 1; }, first_wait},
    {"event register", Command2_Click, u"Spurious\r\n\r\n", spurious_closing,
     [](const Hostile& h) {
         return QueryReplies{
             {"*STB?", {"32", "128", "128"}}, {"*ESR?", {h.bytes}}, {"SPURI?", {"0"}}};
     },
     [](const Hostile&) { return 1; },
     [](const Hostile&, const Outcome& run) {
         EXPECT_EQ(count_calls(run.calls, write_call(1, "*ESR?")), 1);
         EXPECT_EQ(count_calls(run.calls, write_call(1, "OPR 8")), 3);
     }},
};

void PrintTo(const Place& p, std::ostream* os) { *os << p.name; }

class HostileAnswers : public testing::TestWithParam<Place> {};

} // namespace

TEST_P(HostileAnswers, EveryReadIsOneWholeLineAndTheOperationEndsInFull) {
    const Place& place = GetParam();
    for (const Hostile& h : hostile_answers()) {
        SCOPED_TRACE(std::string("answer: ") + h.name);
        SimBus bus(scenario(place.replies(h)));
        FakeWindow window;
        place.click(window);
        Outcome run{bus.trace(), bus.calls(), window.log, window.errors};

        // The log holds the heading and, per read, the bytes the driver delivered, padded to
        // 100 characters, then CR LF: nothing lost, nothing cut, nothing added.
        std::u16string expected_log = place.heading;
        int reads = 0;
        for (const TraceCall& call : run.trace) {
            if (call.function == "ibrd" && call.args == "1 100") {
                ++reads;
                expected_log += line(call.data);
            }
        }
        EXPECT_EQ(reads, place.reads(h));
        EXPECT_EQ(utf8(run.log), utf8(expected_log));
        EXPECT_EQ(run.log.size(), place.heading.size() + 102u * reads);
        EXPECT_TRUE(run.errors.empty());

        Calls ending = place.closing;
        append(ending, {offline_call(1), offline_call(0)});
        ASSERT_GE(run.calls.size(), ending.size());
        EXPECT_EQ(Calls(run.calls.end() - ending.size(), run.calls.end()), ending);
        EXPECT_EQ(count_calls(run.calls, open_call()), 1);
        place.more(h, run);
        EXPECT_FALSE(connection_running());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, HostileAnswers, testing::ValuesIn(places),
                         [](const auto& info) { return identifier(info.param.name); });
