// The trace's line, and reading a recording for a replay.
#include "sim/replay.h"
#include "sim/scenario.h"
#include "sim/trace_line.h"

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

TEST(TraceLine, EveryByteComesBackFromItsEscapesAndOnlyFromThem) {
    std::string every;
    for (int c = 0; c < 256; ++c)
        every += static_cast<char>(c);
    // All 256 byte values must fit in printable ASCII: a raw tab or newline in the data would
    // otherwise split the field or the line.
    const std::string field = sim::escape(every);
    EXPECT_EQ(field.find_first_not_of(" !\"#$%&'()*+,-./0123456789:;<=>?@"
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                      "abcdefghijklmnopqrstuvwxyz{|}~"),
              std::string::npos);
    EXPECT_EQ(sim::unescape(field), every);
    // Five characters have short escapes; other bytes outside printable ASCII become \x and two
    // upper-case hex digits.
    EXPECT_EQ(sim::escape("A\r\n\t\\\"\x05\xE9"), "\"A\\r\\n\\t\\\\\\\"\\x05\\xE9\"");
    // The mark for no data is a valid field that gives an empty string, unlike the fields below,
    // which give no value.
    EXPECT_EQ(sim::unescape(sim::no_data), "");
    // In order: one hex digit, an unknown escape, a bare quote inside, no quotes, a lone quote, a
    // closing quote that is itself escaped, and a digit that is not hex.
    for (const char* bad :
         {"\"\\x5\"", "\"\\q\"", "\"a\"b\"", "abc", "\"", "\"\\\"", "\"\\xG0\""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sim::unescape(bad));
    }
}

TEST(TraceLine, ARecordingsFieldsFollowTheSeven) {
    sim::TraceLine line;
    line.sequence = 12;
    // Microseconds here, milliseconds with three decimals in the text: 3004005 becomes 3004.005,
    // and the duration 1250 becomes 1.250.
    line.time_us = 3004005;
    line.function = "ibrd";
    line.args = "1 100";
    line.data = sim::escape("3\r\n");
    line.result = 0xA100;
    line.rule = "driver";
    line.extra = {"0xA100 0 3 3", sim::milliseconds_text(1250)};
    const std::string text = sim::format_trace_line(line);
    EXPECT_EQ(text,
              "12\t3004.005\tibrd\t1 100\t\"3\\r\\n\"\t0xA100\tdriver\t0xA100 0 3 3\t1.250\n");
    // The parser takes a line without its newline.
    const std::string fields = text.substr(0, text.size() - 1);
    const std::optional<sim::TraceLine> back = sim::parse_trace_line(fields, 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(sim::format_trace_line(*back), text);
    // The number of extra fields must match exactly: the line has two, so neither the default nor
    // three is accepted.
    EXPECT_FALSE(sim::parse_trace_line(fields));
    EXPECT_FALSE(sim::parse_trace_line(fields, 3));
    // A time that no microsecond count holds, or before the first call, is no line.
    for (const char* time :
         {"9223372036854775.807", "2487771122440747234.641", "-1.000", "1.-01"}) {
        SCOPED_TRACE(time);
        EXPECT_FALSE(sim::parse_trace_line("3\t" + std::string(time) +
                                           "\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tdriver"));
    }
}

TEST(Recording, EachCallWithItsBytesResultWordsAndDurationAndNoRegistration) {
    const auto file = write_recording(
        std::string(header) +
        "1\t0.100\tRegisterGpibGlobalsForThread\t0x10 0x14 0x18 0x1C\t-\t0x0\tdriver\t0x0 0 0 "
        "0\t0.010\n"
        "2\t0.200\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tdriver\t0x2100 0 5 5\t1.250\n"
        "3\t0.300\tibrd\t1 100\t\"A,\\\"B\\\"\\r\\n\\xE9\\\\\"\t0xA100\tdriver\t-\t12.000\n");
    const std::vector<sim::RecordedCall> calls = sim::load_recording(file.string());
    std::filesystem::remove(file);
    // Three lines give two calls: the registration is dropped, and the others keep their recorded
    // numbers, so the first is 2 and not 1.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sequence, 2);
    EXPECT_EQ(calls[0].function, "ibwrt");
    EXPECT_EQ(calls[0].args, "1 5");
    EXPECT_EQ(calls[0].bytes, "*IDN?");
    EXPECT_EQ(calls[0].result, 0x2100);
    // The four words are status, error and the two counts; a "-" in their place clears has_words.
    EXPECT_TRUE(calls[0].has_words);
    EXPECT_EQ(calls[0].count_long, 5);
    EXPECT_EQ(calls[0].duration_us, 1250);
    EXPECT_EQ(calls[1].bytes, "A,\"B\"\r\n\xE9\\");
    EXPECT_EQ(calls[1].result, 0xA100);
    EXPECT_FALSE(calls[1].has_words);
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
