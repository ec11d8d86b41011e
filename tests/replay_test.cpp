// Reading a recording for a replay, and the replay.
#include "driver_kit/recording.h"
#include "sim/replay.h"
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Checks the tab-separated trace line and the loader that turns a recorded session into calls a
// replay can answer from. The TraceLine tests stay in memory: a value is escaped or formatted,
// parsed back and compared, and malformed text must be refused. The Recording tests put a text in
// a temporary file through write_recording, load it, and remove the file themselves. The file's
// name comes from the hash of its text, so different texts normally get different files and a
// repeated text overwrites its own.
std::filesystem::path write_recording(const std::string& text) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("orvanel-replay-" + std::to_string(std::hash<std::string>{}(text)) + ".tsv");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
}

const char* const header = "#\tOrvanel recording\tstarted 2026-12-25T03:05:54.123Z\tdriver "
                           "/usr/lib/libgpib.so.0\tprogram Orvanel 1.00\n";

} // namespace

TEST(Recording, EachCallWithItsBytesResultWordsAndDurationAndNoRegistration) {
    const auto file = write_recording(
        std::string(header) +
        "1\t0.100\tRegisterGpibGlobalsForThread\t0x10 0x14 0x18 0x1C\t-\t0x0\tdriver\t0x0 0 0 "
        "0\t0.010\n"
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tdriver\t0x2100 0 5 5\t1.250\n"
        "3\t0.300\tibrd\t1 100\t\"A,\\\"B\\\"\\r\\n\\xE9\\\\\"\t0xA100\tdriver\t-\t12.000\n");
    const std::vector<sim::RecordedCall> calls = sim::load_recording(file.string()).calls;
    std::filesystem::remove(file);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sequence, 2);
    EXPECT_EQ(calls[0].function, "ibwrt");
    EXPECT_EQ(calls[0].args, "1 5");
    EXPECT_EQ(calls[0].bytes, "*IDN?");
    EXPECT_EQ(calls[0].result, 0x2100);
    EXPECT_EQ(calls[0].words, (driver_kit::Words{0x2100, 0, 5, 5}));
    EXPECT_EQ(calls[0].duration_us, 1250);
    EXPECT_EQ(calls[1].bytes, "A,\"B\"\r\n\xE9\\");
    EXPECT_EQ(calls[1].result, 0xA100);
    EXPECT_FALSE(calls[1].words);
    EXPECT_EQ(calls[1].duration_us, 12000);
}

TEST(Recording, ALineThatIsNoRecordedCallIsNamedByItsNumber) {
    const char* const lines[] = {
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tdriver\t0x2100 0 5 5\n",      // no duration
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\\q\"\t0x2100\tdriver\t-\t1.000\n",       // unknown escape
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\t0x2100\tdriver\t-\t1.000\n",            // unclosed quote
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\tfast\tdriver\t-\t1.000\n",            // result no number
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tdriver\t0x2100 0 5\t1.000\n", // three words
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tdriver\t-\t1.5\n",            // not 3 decimals
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tdriver\t-\t-1.000\n",         // negative time
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tdriver\t-\t1000000.001\n",    // past 1000 s
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\t0x100000000\tdriver\t-\t1.000\n",     // past 32 bits
        "2\t0.200\t\t1 5\t\"*IDN?\"\t0x2100\tdriver\t-\t1.000\n",               // no function
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const auto file = write_recording(std::string(header) + line);
        try {
            sim::load_recording(file.string());
            ADD_FAILURE() << "read as a call";
        } catch (const sim::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()), file.string() + ":2: not a recorded call");
        }
        std::filesystem::remove(file);
    }
    // A file that cannot be opened throws the same type as a bad line, so one handler serves both.
    EXPECT_THROW(sim::load_recording("/nonexistent/recording.tsv"), sim::ScenarioError);
}

namespace {

// A recording of a PRESET click as the recorder writes it, each line ending in `end`.
std::string preset_recording(const std::string& version = "1.00", const std::string& end = "\n") {
    std::string text = "#\tOrvanel recording\tstarted 2026-12-25T03:05:54.123Z\tdriver "
                       "/usr/lib/libgpib.so.0\tprogram Orvanel " +
                       version + end;
    for (const char* line : {"1\t0.010\tibdev\t0 8 0 13 1 0\t-\t0x1\tdriver\t-\t0.005",
                             "2\t0.020\tibwrt\t1 8\t\"RFC RFC1\"\t0x2100\tdriver\t-\t0.005",
                             "3\t0.030\tibwrt\t1 2\t\"IP\"\t0x2100\tdriver\t-\t0.005",
                             "4\t0.040\tibonl\t1 0\t-\t0x100\tdriver\t-\t0.005",
                             "5\t0.050\tibonl\t0 0\t-\t0x100\tdriver\t-\t0.005"})
        text += line + end;
    return text;
}

std::vector<std::string> described(const sim::Recording& recording) {
    std::vector<std::string> calls;
    for (const sim::RecordedCall& c : recording.calls)
        calls.push_back(std::to_string(c.sequence) + " " + c.function + " " + c.args + " " +
                        driver_kit::escape(c.bytes) + " " + std::to_string(c.result) + " " +
                        std::to_string(c.duration_us));
    return calls;
}

bool any_note_holds(const sim::Recording& recording, const std::string& text) {
    for (const std::string& note : recording.notes())
        if (note.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

// A recording whose last line was cut short (the disk filled as it was written) reads up to the
// cut, and says so; wherever the cut fell. A line that is no call but ends with its line end is
// still refused: the cut can only be the last.
TEST(Recording, ALastLineCutShortIsLeftOutAndNoted) {
    const std::string whole = preset_recording();
    const std::vector<std::string> all = described(sim::parse_recording(whole, "r.tsv"));
    ASSERT_EQ(all.size(), 5u);
    const std::size_t last = whole.rfind('\n', whole.size() - 2) + 1;
    for (const std::size_t keep : {std::size_t(1), std::size_t(12), whole.size() - last - 3}) {
        SCOPED_TRACE(keep);
        const sim::Recording cut = sim::parse_recording(whole.substr(0, last + keep), "r.tsv");
        EXPECT_EQ(described(cut), std::vector<std::string>(all.begin(), all.end() - 1));
        EXPECT_EQ(cut.cut_line, 6);
        EXPECT_TRUE(any_note_holds(cut, "r.tsv was cut short: its line 6 is incomplete"));
        EXPECT_TRUE(any_note_holds(cut, "It replays up to recorded call 4, the last whole one."));
    }
    // Cut just before its line end, the last call is whole.
    const sim::Recording ended = sim::parse_recording(whole.substr(0, whole.size() - 1), "r.tsv");
    EXPECT_EQ(described(ended), all);
    EXPECT_EQ(ended.cut_line, 0);
    EXPECT_TRUE(ended.notes().empty());
    EXPECT_THROW(sim::parse_recording(whole.substr(0, last + 12) + "\n", "r.tsv"),
                 sim::ScenarioError);
}

// Lines that end in CR LF (a recording mailed through Windows) read as those that end in LF; a
// recording of another version replays and says so once; of this version, it says nothing.
TEST(Recording, LineEndsAndTheProgramsVersion) {
    const std::vector<std::string> calls = described(sim::parse_recording(preset_recording(), "r"));
    const sim::Recording crlf = sim::parse_recording(preset_recording("1.00", "\r\n"), "r.tsv");
    EXPECT_EQ(described(crlf), calls);
    EXPECT_EQ(crlf.program, "Orvanel 1.00");
    EXPECT_TRUE(crlf.notes().empty());

    const sim::Recording older = sim::parse_recording(preset_recording("0.99"), "r.tsv");
    EXPECT_EQ(described(older), calls);
    ASSERT_EQ(older.notes().size(), 1u);
    EXPECT_EQ(older.notes()[0].rfind("r.tsv was recorded with Orvanel 0.99, and this is Orvanel "
                                     "1.00. It replays all the same",
                                     0),
              0u)
        << older.notes()[0];
    const std::string without_header = preset_recording().substr(preset_recording().find('\n') + 1);
    EXPECT_TRUE(sim::parse_recording(without_header, "r.tsv").notes().empty());
}

// A recording read from its file, in pieces, is the one read from its text, also where lines
// cross from one piece into the next and where the last is cut short.
TEST(Recording, ALargeRecordingReadsFromItsFileAsFromItsText) {
    std::string text = std::string(header);
    for (int i = 1; i <= 3000; ++i)
        text += std::to_string(i) + "\t0.100\tibrd\t1 100\t" +
                driver_kit::escape(std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26)) +
                "\t0x2100\tdriver\t0x2100 0 5 5\t1.250\n";
    text += "3001\t0.100\tibrd\t1 1";
    ASSERT_GT(text.size(), 3u * 65536);
    const auto file = write_recording(text);
    const sim::Recording from_file = sim::load_recording(file.string());
    std::filesystem::remove(file);
    const sim::Recording from_text = sim::parse_recording(text, from_file.file);
    EXPECT_EQ(described(from_file), described(from_text));
    EXPECT_EQ(from_file.calls.size(), 3000u);
    EXPECT_EQ(from_file.cut_line, 3002);
}

// Each call is waited out as long as it took, but never longer than the time-out code its
// descriptor was opened with allows; code 0 sets no limit; a descriptor no ibdev opened (the
// board's) as the usual 10 s allow.
TEST(Replay, NoCallIsWaitedOutLongerThanItsTimeOutAllows) {
    const std::string recording =
        "1\t0.010\tibdev\t0 8 0 9 1 0\t-\t0x1\tdriver\t-\t2500.000\n"   // 100 ms code
        "2\t0.020\tibrd\t1 100\t\"\"\t0xC000\tdriver\t-\t999999.000\n"  // its descriptor
        "3\t0.030\tibwrt\t1 2\t\"IP\"\t0x2100\tdriver\t-\t0.005\n"      // short
        "4\t0.040\tibdev\t0 8 0 0 1 0\t-\t0x2\tdriver\t-\t0.005\n"      // no limit
        "5\t0.050\tibrd\t2 100\t\"\"\t0xC000\tdriver\t-\t999999.000\n"  // kept
        "6\t0.060\tibdev\t0 8 0 12 1 0\t-\t0xFFFF\tdriver\t-\t0.005\n"  // 3 s, as -1
        "7\t0.070\tibrd\t-1 100\t\"\"\t0xC000\tdriver\t-\t999999.000\n" // its descriptor
        "8\t0.080\tibonl\t0 0\t-\t0x100\tdriver\t-\t999999.000\n";      // the board
    sim::Replay replay(sim::parse_recording(recording, "r.tsv"));
    const struct {
        const char* function;
        const char* args;
        const char* written;
        long long wait_us;
    } calls[] = {
        {"ibdev", "0 8 0 9 1 0", "", 100000},
        {"ibrd", "1 100", "", 100000},
        {"ibwrt", "1 2", "IP", 5},
        {"ibdev", "0 8 0 0 1 0", "", 5},
        {"ibrd", "2 100", "", 999999000},
        {"ibdev", "0 8 0 12 1 0", "", 5},
        {"ibrd", "-1 100", "", 3000000},
        {"ibonl", "0 0", "", 10000000},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.function) + " " + c.args);
        long long wait_us = -1;
        ASSERT_TRUE(replay.next(c.function, c.args, c.written, wait_us)) << replay.difference();
        EXPECT_EQ(wait_us, c.wait_us);
    }
}

// Where the program's calls leave the recording, the person is told in the buttons' terms: which
// click the recording expected or which went on otherwise, the recorded clicks in their order,
// and to start again and click in that order; the calls themselves in brackets.
TEST(Replay, ADifferenceIsSaidAsTheButtonsClicked) {
    const std::string recording = std::string(header) +
                                  "1\t0.010\tibdev\t0 8 0 13 1 0\t-\t0x1\tdriver\t-\t0.005\n"
                                  "2\t0.020\tibwrt\t1 8\t\"RFC RFC1\"\t0x2100\tdriver\t-\t0.005\n"
                                  "3\t0.030\tibonl\t1 0\t-\t0x100\tdriver\t-\t0.005\n"
                                  "4\t0.040\tibdev\t0 8 0 13 1 0\t-\t0x1\tdriver\t-\t0.005\n"
                                  "5\t0.050\tibwrt\t1 2\t\"SI\"\t0x2100\tdriver\t-\t0.005\n"
                                  "6\t0.060\tibwrt\t1 9\t\"HARMNUM 3\"\t0x2100\tdriver\t-\t0.005\n"
                                  "7\t0.070\tibwrt\t1 2\t\"TS\"\t0x2100\tdriver\t-\t0.005\n"
                                  "8\t0.080\tibonl\t1 0\t-\t0x100\tdriver\t-\t0.005\n";
    using Call = std::vector<std::string>;
    const std::string order = ". The recorded clicks, in order: \"PRESET\", \"Harmonics\". Start "
                              "the replay again and click the buttons in that order. (The "
                              "program's call differs from recorded call ";
    const struct {
        const char* name;
        std::vector<Call> calls; // the last one differs
        std::string said;
    } cases[] = {
        {"another button first",
         {{"ibdev", "0 8 0 13 1 0", ""}, {"ibwrt", "1 2", "SI"}},
         "r.tsv: the recording expected a click on \"PRESET\" (click 1 of 2) next, and another "
         "button was clicked" +
             order + "2: ibwrt 1 2 \"SI\", recorded ibwrt 1 8 \"RFC RFC1\".)"},
        {"a click that goes on longer",
         {{"ibdev", "0 8 0 13 1 0", ""},
          {"ibwrt", "1 8", "RFC RFC1"},
          {"ibonl", "1 0", ""},
          {"ibonl", "0 0", ""}},
         "r.tsv: the click on \"PRESET\" (click 1 of 2) went on longer than recorded: the "
         "program's calls went another way" +
             order + "4: ibonl 0 0, recorded ibdev 0 8 0 13 1 0.)"},
        {"within a click",
         {{"ibdev", "0 8 0 13 1 0", ""},
          {"ibwrt", "1 8", "RFC RFC1"},
          {"ibonl", "1 0", ""},
          {"ibdev", "0 8 0 13 1 0", ""},
          {"ibwrt", "1 2", "SI"},
          {"ibwrt", "1 9", "HARMNUM 3"},
          {"ibwrt", "1 3", "RFC"}},
         "r.tsv: during the click on \"Harmonics\" (click 2 of 2) the program's calls went another "
         "way than the recorded ones" +
             order + "7: ibwrt 1 3 \"RFC\", recorded ibwrt 1 2 \"TS\".)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Replay replay(sim::parse_recording(recording, "r.tsv"));
        long long wait_us = 0;
        for (std::size_t i = 0; i + 1 < c.calls.size(); ++i)
            ASSERT_TRUE(replay.next(c.calls[i][0], c.calls[i][1], c.calls[i][2], wait_us));
        const Call& last = c.calls.back();
        EXPECT_FALSE(replay.next(last[0], last[1], last[2], wait_us));
        EXPECT_EQ(replay.difference(), c.said);
    }
}

#ifndef _WIN32
// Messages name the recording itself, not a link that leads to it (the replay launcher's own).
TEST(Recording, ALinkIsNamedAsTheFileItLeadsTo) {
    const auto file = write_recording(std::string(header) + "1\t0.010\tibdev\n");
    const std::filesystem::path link = file.string() + ".link";
    std::filesystem::create_symlink(file, link);
    try {
        sim::load_recording(link.string());
        ADD_FAILURE() << "read as a recording";
    } catch (const sim::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::filesystem::canonical(file).string() + ":2: not a recorded call");
    }
    std::filesystem::remove(link);
    std::filesystem::remove(file);
}
#endif
