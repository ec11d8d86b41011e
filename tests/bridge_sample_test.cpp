// The sample settings file that ships with the bridge: it reads as it is, and so does every
// commented alternative in it once uncommented, and between them the alternatives show every
// kind of connection the bridge has.
#include "bridge/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bridge;

std::vector<std::string> sample_lines() {
    std::ifstream in(ORVANEL_BRIDGE_SAMPLE);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The form of connection a resource names, for a person.
std::string form(const Resource& r) {
    switch (r.kind) {
    case Kind::vxi11: return r.gateway ? "VXI-11 gateway" : "VXI-11 instrument " + r.device;
    case Kind::socket: return "SCPI socket";
    case Kind::prologix_tcp: return "++ over TCP";
    case Kind::prologix_serial:
        return r.serial.rfind("/dev/", 0) == 0 ? "++ over a serial device" : "++ over a COM port";
    }
    return "?";
}

TEST(BridgeSample, ReadsAsItIsAndWithEachAlternative) {
    const std::vector<std::string> lines = sample_lines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << ORVANEL_BRIDGE_SAMPLE;

    const Settings as_is = parse_settings(joined(lines), "sample");
    ASSERT_EQ(as_is.boards.size(), 1u);
    ASSERT_EQ(as_is.boards.count(0), 1u);
    EXPECT_TRUE(as_is.failure_log.empty()) << "the failure log is off unless asked for";

    // The one setting in force: the resource line under [board.0].
    const std::regex active(R"(^resource = ".*"$)");
    const std::regex commented(R"(^# ([a-z_]+) = (.+)$)");
    std::size_t resource_line = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (std::regex_match(lines[i], active))
            resource_line = i;
    ASSERT_LT(resource_line, lines.size());

    std::set<std::string> forms{form(as_is.boards.at(0).resource)};
    std::set<std::string> others;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, commented))
            continue;
        SCOPED_TRACE(lines[i]);
        // A failure log's example path is a full path on its own platform only.
        const bool windows_path = std::regex_match(m[2].str(), std::regex(R"('[A-Za-z]:\\.*')"));
#ifdef _WIN32
        if (m[1] == "failure_log" && !windows_path)
            continue;
#else
        if (m[1] == "failure_log" && windows_path)
            continue;
#endif
        std::vector<std::string> changed = lines;
        changed[i] = lines[i].substr(2);
        if (m[1] == "resource")
            changed[resource_line] = "# " + lines[resource_line];
        Settings settings;
        try {
            settings = parse_settings(joined(changed), "sample");
        } catch (const SettingsError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        if (m[1] == "resource")
            forms.insert(form(settings.boards.at(0).resource));
        else
            others.insert(m[1]);
    }
    const std::set<std::string> every_form{
        "VXI-11 gateway", "VXI-11 instrument inst0", "SCPI socket",
        "++ over TCP",    "++ over a serial device", "++ over a COM port"};
    EXPECT_EQ(forms, every_form);
    const std::set<std::string> every_other{"connect_timeout", "failure_log", "portmapper_port"};
    EXPECT_EQ(others, every_other);
}

} // namespace
