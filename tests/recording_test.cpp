// The trace's and the recording's lines as the recording module writes and reads them, and the
// scripts' reader of their fields.
#include "driver_kit/recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using driver_kit::CallLine;
using driver_kit::Field;

CallLine recorded_read() {
    CallLine line;
    line.sequence = 12;
    line.time_us = 3004005;
    line.function = "ibrd";
    line.args = "1 100";
    line.bytes = "3\r\n";
    line.result = 0xA100;
    line.rule = "driver";
    line.recorded = true;
    line.words = driver_kit::Words{0xA100, 0, 3, 3};
    line.duration_us = 1250;
    return line;
}

} // namespace

TEST(CallLine, EveryByteComesBackFromItsEscapesAndOnlyFromThem) {
    std::string every;
    for (int c = 0; c < 256; ++c)
        every += static_cast<char>(c);
    const std::string field = driver_kit::escape(every);
    EXPECT_EQ(field.find_first_not_of(" !\"#$%&'()*+,-./0123456789:;<=>?@"
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                      "abcdefghijklmnopqrstuvwxyz{|}~"),
              std::string::npos);
    EXPECT_EQ(driver_kit::unescape(field), every);
    EXPECT_EQ(driver_kit::escape("A\r\n\t\\\"\x05\xE9"), "\"A\\r\\n\\t\\\\\\\"\\x05\\xE9\"");
    EXPECT_EQ(driver_kit::unescape(driver_kit::no_data), "");
    for (const char* bad :
         {"\"\\x5\"", "\"\\q\"", "\"a\"b\"", "abc", "\"", "\"\\\"", "\"\\xG0\""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(driver_kit::unescape(bad));
    }
}

TEST(CallLine, ARecordingsTwoFieldsFollowTheTracesSevenAndBothReadBack) {
    CallLine line = recorded_read();
    const std::string text = driver_kit::line_text(line);
    EXPECT_EQ(text,
              "12\t3004.005\tibrd\t1 100\t\"3\\r\\n\"\t0xA100\tdriver\t0xA100 0 3 3\t1.250\n");
    std::optional<CallLine> back = driver_kit::read_line(text.substr(0, text.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->recorded);
    EXPECT_EQ(driver_kit::line_text(*back), text);

    line.recorded = false;
    line.bytes.reset();
    const std::string trace = driver_kit::line_text(line);
    EXPECT_EQ(trace, "12\t3004.005\tibrd\t1 100\t-\t0xA100\tdriver\n");
    back = driver_kit::read_line(trace.substr(0, trace.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->recorded);
    EXPECT_FALSE(back->bytes) << "a call that moves no bytes is not one that read none";
    EXPECT_EQ(driver_kit::line_text(*back), trace);

    line.bytes = "";
    EXPECT_EQ(driver_kit::field_text(line, Field::data), "\"\"");
    line.words.reset();
    EXPECT_EQ(driver_kit::field_text(line, Field::words), "-");
}

TEST(CallLine, WhatNoWriterWritesIsNoLine) {
    const char* const lines[] = {
        "3\t1.000\tibwrt\t1 5\t\"*IDN?\"\t0x2100",                        // six fields
        "3\t1.000\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tmodel\t-",              // eight
        "3\t1.000\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tmodel\t-\t1.000\tmore", // ten
        "x\t1.000\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tmodel",                 // sequence
        "-3\t1.000\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tmodel",                // negative sequence
        "3\t1.0\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tmodel",                   // two decimals
        "3\t-1.000\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tmodel",                // before the start
        "3\t9223372036854775.807\tibwrt\t1 5\t\"*IDN?\"\t0x2100\tmodel",  // no microsecond count
        "3\t1.000\tibwrt\t1 5\t\"*IDN?\"\t8448\tmodel",                   // result not in hex
        "3\t1.000\tibwrt\t1 5\t\"*IDN?\"\t0x100000000\tmodel",            // past 32 bits
        "3\t1.000\tibwrt\t1 5\t*IDN?\t0x2100\tmodel",                     // bytes unquoted
        "3\t1.000\tibwrt\t\t\"*IDN?\"\t0x2100\tmodel",                    // no arguments
        "#\tfault\tthe driver could not be loaded",                       // a note
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(driver_kit::read_line(line));
    }
}

TEST(CallLine, TheTextFieldKeepsPrintableBytesAsTheyAre) {
    CallLine line = recorded_read();
    line.bytes = "SPRFIN 30MZ, \"A\"\\B\r\n\x01";
    EXPECT_EQ(driver_kit::field_text(line, Field::text), "SPRFIN 30MZ, \"A\"\\B\\r\\n\\x01");
    line.bytes.reset();
    EXPECT_EQ(driver_kit::field_text(line, Field::text), "");
    for (const char* name : {"sequence", "time", "function", "args", "data", "result", "rule",
                             "words", "duration", "text"})
        EXPECT_TRUE(driver_kit::field_named(name)) << name;
    EXPECT_FALSE(driver_kit::field_named("bytes"));
}

TEST(RecordingHeader, WrittenOnceReadBackAndKnownByItsFirstBytes) {
    const std::string text = driver_kit::header_text(
        {"2026-12-25T03:05:54.123Z", "/opt/a\nb/libgpib.so.0", "Orvanel 0.99"});
    EXPECT_EQ(text, "#\tOrvanel recording\tstarted 2026-12-25T03:05:54.123Z\tdriver /opt/a "
                    "b/libgpib.so.0\tprogram Orvanel 0.99\n");
    const auto header = driver_kit::read_header(text.substr(0, text.size() - 1));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->program, "Orvanel 0.99");
    EXPECT_EQ(header->driver, "/opt/a b/libgpib.so.0");
    EXPECT_TRUE(driver_kit::begins_as_recording(text.substr(0, driver_kit::recording_mark_size())));
    EXPECT_FALSE(driver_kit::begins_as_recording("#\tOrvanel recordin"));
    EXPECT_FALSE(driver_kit::read_header("#\tfault\tno driver"));
    EXPECT_EQ(driver_kit::this_program(), "Orvanel 1.00");
    EXPECT_EQ(driver_kit::note_text("fault", "one\r\ntwo"), "#\tfault\tone  two\n");
}

#ifdef ORVANEL_TRACE_FIELD
namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun trace_field(const std::string& arguments) {
    const std::string command = std::string(ORVANEL_TRACE_FIELD) + " " + arguments + " 2>&1";
    ToolRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        run.out.append(chunk, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::filesystem::path written(const std::string& name, const std::string& text) {
    const auto file = std::filesystem::temp_directory_path() / ("orvanel-trace-field-" + name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
}

} // namespace

TEST(TraceField, EachCallsFieldsByNameNotesAndAnUnfinishedLastLineLeftOut) {
    const auto file =
        written("recording.tsv",
                driver_kit::header_text(
                    {"2026-12-25T03:05:54.123Z", "/usr/lib/libgpib.so.0", "Orvanel 1.00"}) +
                    "1\t0.100\tibdev\t0 8 0 13 1 0\t-\t0x1\tdriver\t0x100 0 0 0\t0.010\r\n" +
                    driver_kit::note_text("fault", "a note between the calls") +
                    driver_kit::line_text(recorded_read()) + "13\t3004.010\tibonl\t1 0\t-\t0x1");
    const ToolRun run = trace_field("function,text,result,words " + file.string());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "ibdev\t\t0x1\t0x100 0 0 0\nibrd\t3\\r\\n\t0xA100\t0xA100 0 3 3\n");
    const ToolRun only = trace_field("--only ibdev,ibwrt sequence,args " + file.string());
    EXPECT_EQ(only.out, "1\t0 8 0 13 1 0\n");
    std::filesystem::remove(file);
}

TEST(TraceField, ALineThatIsNoCallOrLacksTheFieldIsNamedByItsNumber) {
    const auto trace = written("trace.tsv", "1\t0.000\tibdev\t0 8 0 13 1 0\t-\t0x1\tdefault\n"
                                            "2\t0.100\tibwrt\t1 2\t\"IP\t0x2100\tmodel\n");
    const std::string name = trace.string();
    const struct {
        std::string arguments;
        int status;
        std::string said;
    } cases[] = {
        {"function " + name, 1, name + ":2: not a line of a trace or a recording"},
        {"duration " + name, 1, name + ":1: a trace's line, without a recording's words"},
        {"bytes " + name, 2, "no field \"bytes\""},
        {"function", 2, "a list of fields and a file"},
        {"function " + name + ".missing", 2, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = trace_field(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    }
    std::filesystem::remove(trace);
}
#endif
