// The recording driver between the access layer and the stand-in, which stands in for the real
// driver and is loaded by its full path: what the program sees, and what the recording holds.
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "tests/support/fake_window.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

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

// One line of a recording: the stand-in's seven fields, the words, the call's duration.
struct Recorded {
    TraceCall call;
    std::string words;
    std::string duration;
};

struct Recording {
    std::vector<std::string> notes; // the lines that begin with '#'
    std::vector<Recorded> calls;
};

Recording read_recording(const fs::path& file) {
    Recording out;
    std::ifstream in(file, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text[0] == '#') {
            out.notes.push_back(text);
            continue;
        }
        std::vector<std::string> fields;
        std::stringstream split(text);
        std::string field;
        while (std::getline(split, field, '\t'))
            fields.push_back(field);
        if (fields.size() != 9)
            throw std::runtime_error("malformed recording line: " + text);
        out.calls.push_back({TraceCall{}, fields[7], fields[8]});
        TraceCall& call = out.calls.back().call;
        call.sequence = std::stol(fields[0]);
        call.function = fields[2];
        call.args = fields[3];
        call.data = fields[4];
        call.result = fields[5];
        call.rule = fields[6];
    }
    return out;
}

// What the program and the driver exchanged in one call, as both traces show it: everything but
// the time and what answered.
std::string exchanged(const TraceCall& call, const std::string& escaped_data) {
    return std::to_string(call.sequence) + " " + call.function + " " + call.args + " " +
           escaped_data + " " + call.result;
}

std::string escaped(const std::string& bytes) { return bytes == "-" ? "\"\"" : bytes; }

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
        set_variable("ORVANEL_RECORDER_FAULTS_TO_STDERR", "1");
        // The stand-in stays loaded from an earlier bus; the recorder finds it as it is.
        restart_stand_in(pair.stand_in);
    }

    void write_settings(const std::string& toml) {
        std::ofstream(folder() / "recorder.toml", std::ios::binary | std::ios::trunc) << toml;
        set_variable("ORVANEL_RECORDER_SETTINGS", (folder() / "recorder.toml").string());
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
                    EXPECT_EQ(exchanged(r.call, escaped(r.call.data)),
                              exchanged(seen[i], c_escape(seen[i].data)));
                    EXPECT_EQ(r.call.rule, "driver");
                    // A registered thread's status word is a bus call's result once it returns.
                    const bool registered = r.words != "-";
                    EXPECT_EQ(registered, pair.stand_in == stand_in_with_registration()) << r.words;
                    const std::string f = r.call.function;
                    if (registered && (f == "ibwrt" || f == "ibrd" || f == "ibonl")) {
                        EXPECT_EQ(r.words.substr(0, r.words.find(' ')), r.call.result);
                    }
                }
            }
        }
    }
}
