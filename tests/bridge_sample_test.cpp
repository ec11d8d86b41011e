// The sample settings file that ships with the bridge: every resource it shows, put in the place
// of the one in force, and every commented setting, uncommented, reads with the bridge's own
// settings reader; and between them the resources show every kind of connection the bridge has.
#include "bridge/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace bridge;

std::vector<std::string> sample_lines() {
    std::ifstream in(ORVANEL_BRIDGE_SAMPLE);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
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

// The sample's addresses stand for the user's, and the bridge refuses them until changed.
std::string with_real_addresses(std::string text) {
    for (std::size_t at; (at = text.find("192.0.2.")) != std::string::npos;)
        text.replace(at, 8, "10.1.2.");
    return text;
}

TEST(BridgeSample, AsItStandsItNamesItsPlaceholder) {
    try {
        parse_settings(joined(sample_lines()), "sample");
        ADD_FAILURE() << "the sample's placeholder address was taken";
    } catch (const SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("is the sample's placeholder address"),
                  std::string::npos)
            << e.what();
    }
}

TEST(BridgeSample, EveryResourceAndSettingItShowsReads) {
    std::vector<std::string> lines = sample_lines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << ORVANEL_BRIDGE_SAMPLE;
    for (std::string& line : lines)
        line = with_real_addresses(line);

    const Settings as_is = parse_settings(joined(lines), "sample");
    ASSERT_EQ(as_is.boards.count(0), 1u);
    EXPECT_TRUE(as_is.failure_log.empty()) << "the failure log is off unless asked for";

    // The one resource in force, and every resource a comment shows, in quotes.
    const std::regex active(R"(^resource = ".*"$)");
    const std::regex shown(R"re("((TCPIP|PROLOGIX)[^"]*)")re");
    const std::regex commented(R"(^# ([a-z_]+) = (.+)$)");
    std::size_t resource_line = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (std::regex_match(lines[i], active))
            resource_line = i;
    ASSERT_LT(resource_line, lines.size());

    std::set<std::string> forms{form(as_is.boards.at(0).resource)};
    std::set<std::string> others;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("#", 0) != 0)
            continue;
        SCOPED_TRACE(lines[i]);
        // Each with whether it puts a resource in place of the one in force.
        std::vector<std::pair<bool, std::vector<std::string>>> variants;
        for (auto m = std::sregex_iterator(lines[i].begin(), lines[i].end(), shown);
             m != std::sregex_iterator(); ++m) {
            std::vector<std::string> changed = lines;
            changed[resource_line] = "resource = \"" + (*m)[1].str() + "\"";
            variants.emplace_back(true, changed);
        }
        std::smatch setting;
        const bool is_setting = std::regex_match(lines[i], setting, commented);
#ifdef _WIN32
        if (is_setting && setting[1] == "failure_log" && setting[2].str().rfind("\"/", 0) == 0)
            continue;
#endif
        if (is_setting && setting[1] != "resource") {
            std::vector<std::string> changed = lines;
            changed[i] = lines[i].substr(2);
            variants.emplace_back(false, changed);
        }
        for (const auto& [is_resource, changed] : variants) {
            Settings settings;
            try {
                settings = parse_settings(joined(changed), "sample");
            } catch (const SettingsError& e) {
#ifndef _WIN32
                // The Windows form of a serial port is shown as that, and refused here with
                // the Linux form.
                if (std::string(e.what()).find("on Linux write the adapter's device, such as "
                                               "PROLOGIX::/dev/ttyUSB0") != std::string::npos) {
                    forms.insert("++ over a COM port");
                    continue;
                }
#endif
                ADD_FAILURE() << e.what();
                continue;
            }
            if (is_resource)
                forms.insert(form(settings.boards.at(0).resource));
            else
                others.insert(setting[1]);
        }
    }
    const std::set<std::string> every_form{
        "VXI-11 gateway", "VXI-11 instrument inst0", "SCPI socket",
        "++ over TCP",    "++ over a serial device", "++ over a COM port"};
    EXPECT_EQ(forms, every_form);
    // A failure log's example is a full path on one platform only.
#ifdef _WIN32
    const std::set<std::string> every_other{"address", "connect_timeout", "portmapper_port"};
#else
    const std::set<std::string> every_other{"address", "connect_timeout", "failure_log",
                                            "portmapper_port"};
#endif
    EXPECT_EQ(others, every_other);
}

} // namespace
