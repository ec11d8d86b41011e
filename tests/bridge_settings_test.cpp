// The bridge's settings: resource strings of every kind, and a line naming the file, the line
// and the fix for every fault in a settings file.
#include "bridge/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace bridge;

TEST(BridgeResource, GoodForms) {
    struct Case {
        const char* text;
        Kind kind;
        const char* host;
        int port;
        const char* device;
        bool gateway;
        const char* serial;
    };
    const Case cases[] = {
        {"TCPIP0::127.0.0.1::gpib0,8::INSTR", Kind::vxi11, "127.0.0.1", 0, "gpib0", true, ""},
        {"tcpip::bench-gw.lab::GPIB1::instr", Kind::vxi11, "bench-gw.lab", 0, "GPIB1", true, ""},
        {"TCPIP0::10.0.0.7::inst0::INSTR", Kind::vxi11, "10.0.0.7", 0, "inst0", false, ""},
        {"TCPIP0::10.0.0.7::INSTR", Kind::vxi11, "10.0.0.7", 0, "inst0", false, ""},
        {"TCPIP1::[::1]::5025::SOCKET", Kind::socket, "::1", 5025, "", false, ""},
        {"PROLOGIX::127.0.0.1:1234", Kind::prologix_tcp, "127.0.0.1", 1234, "", false, ""},
        {"PROLOGIX::gpib-eth", Kind::prologix_tcp, "gpib-eth", 1234, "", false, ""},
        {"prologix::[fe80::2]:99", Kind::prologix_tcp, "fe80::2", 99, "", false, ""},
        {"PROLOGIX::/dev/ttyUSB0", Kind::prologix_serial, "", 0, "", false, "/dev/ttyUSB0"},
        {"PROLOGIX::com12", Kind::prologix_serial, "", 0, "", false, "COM12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const auto r = parse_resource(c.text, why);
        ASSERT_TRUE(r) << why;
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->device, c.device);
        EXPECT_EQ(r->gateway, c.gateway);
        EXPECT_EQ(r->serial, c.serial);
    }
    std::string why;
    const auto gateway = *parse_resource("TCPIP0::h::gpib0,3::INSTR", why);
    EXPECT_EQ(link_name(gateway, 8, 0), "gpib0,8") << "the program's address names the link";
    EXPECT_EQ(link_name(gateway, 8, 0x61), "gpib0,8,1");
    EXPECT_EQ(link_name(*parse_resource("TCPIP0::h::inst0::INSTR", why), 8, 0), "inst0");
}

// Each bad file gives its line and a hint of the right form.
TEST(BridgeSettings, EveryFaultNamesTheFileTheLineAndTheFix) {
    struct Case {
        const char* text;
        const char* message; // what follows "bridge.toml:"
    };
    const Case cases[] = {
        {"[board.0]\nresource = \"TCPIP0::h::gpib0,8::INSTR\"\nresource = \"x\"\n",
         "3: Error while parsing key-value pair: cannot redefine existing string 'resource'; the "
         "file is TOML"},
        {"[board.0]\nresource = \"TCPIP0::host::5025::SOCKET\"\n[board.1]\n"
         "resource = \"TCPIP0::host::99999::SOCKET\"\n",
         "4: resource \"TCPIP0::host::99999::SOCKET\": a SOCKET resource needs a port from 1 to "
         "65535 before ::SOCKET; write e.g. TCPIP0::192.168.1.50::gpib0,8::INSTR"},
        {"[board.0]\nresource = \"GPIB0::8::INSTR\"\n",
         "2: resource \"GPIB0::8::INSTR\": it begins with neither TCPIP nor PROLOGIX::"},
        {"[board.0]\nresource = \"TCPIP0::bad host::INSTR\"\n",
         "2: resource \"TCPIP0::bad host::INSTR\": 'bad host' is not a host name or address"},
        {"[board.0]\nresource = \"TCPIP0::h::inst0::FOO\"\n",
         "2: resource \"TCPIP0::h::inst0::FOO\": a TCPIP resource ends with ::INSTR or ::SOCKET"},
        {"[board.0]\nresource = \"PROLOGIX::h:0\"\n",
         "2: resource \"PROLOGIX::h:0\": '0' is not a port from 1 to 65535"},
        {"\n[board.0]\nconnect_timeout = 2\n",
         "2: [board.0] has no resource; add e.g. resource = \"TCPIP0::"},
        {"[board.0]\nresource = 8\n", "2: resource is not a text; write it in quotes"},
        {"[board.0]\nresource = \"PROLOGIX::/dev/ttyUSB0\"\nbaud = 9600\n",
         "3: unknown setting 'baud' in [board.0]; the settings there are resource, "
         "connect_timeout and portmapper_port"},
        {"[board.0]\nresource = \"TCPIP0::h::INSTR\"\nportmapper_port = 70000\n",
         "3: portmapper_port must be a whole number from 1 to 65535"},
        {"[board.0]\nresource = \"TCPIP0::h::INSTR\"\nconnect_timeout = 0\n",
         "3: connect_timeout must be a number of seconds above 0"},
        {"[board.0]\nresource = \"TCPIP0::h::INSTR\"\nconnect_timeout = \"5\"\n",
         "3: connect_timeout must be a number of seconds"},
        {"failure_log = \"bus.log\"\n[board.0]\nresource = \"TCPIP0::h::INSTR\"\n",
         "1: failure_log must be a full path in quotes"},
        {"[board.x]\nresource = \"TCPIP0::h::INSTR\"\n",
         "1: 'board.x' is not a board; the boards are [board.0] to [board.31]"},
        {"[board.32]\nresource = \"TCPIP0::h::INSTR\"\n", "1: 'board.32' is not a board"},
        {"board = 0\n", "1: board is a value; write a table per board, such as [board.0]"},
        {"[board]\n0 = \"TCPIP0::h::INSTR\"\n", "2: board.0 is a value; make it a table"},
        {"resource = \"TCPIP0::h::INSTR\"\n", "1: unknown setting 'resource'; the file holds "
                                              "failure_log and [board.N] tables"},
        {"# nothing yet\n", "1: no board; add a table [board.0]"},
        {"[board.0\n", "1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_settings(c.text, "bridge.toml");
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& e) {
            const std::string expected = std::string("bridge.toml:") + c.message;
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
        }
    }
}

TEST(BridgeSettings, AGoodFile) {
#ifdef _WIN32
#define LOG_PATH "C:\\logs\\bus failures.log"
#else
#define LOG_PATH "/tmp/bus failures.log"
#endif
    const Settings s = parse_settings("# the bench's bridge\nfailure_log = '" LOG_PATH "'\n"
                                      R"(

[board.0]
resource = "TCPIP0::127.0.0.1::gpib0,8::INSTR"
portmapper_port = 1111
connect_timeout = 2.5

[board.3]
resource = "PROLOGIX::/dev/ttyACM0"
)",
                                      "bridge.toml");
    EXPECT_EQ(s.failure_log, LOG_PATH);
    ASSERT_EQ(s.boards.size(), 2u);
    const Board& b0 = s.boards.at(0);
    EXPECT_EQ(b0.portmapper_port, 1111);
    EXPECT_EQ(b0.connect_timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(b0.resource_text, "TCPIP0::127.0.0.1::gpib0,8::INSTR");
    EXPECT_EQ(describe(b0),
              "VXI-11 gateway 127.0.0.1 (port mapper port 1111), link gpib0,<address>");
    const Board& b3 = s.boards.at(3);
    EXPECT_EQ(b3.portmapper_port, 111);
    EXPECT_EQ(b3.connect_timeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(describe(b3), "\"++\" adapter on the serial port /dev/ttyACM0");
}

// A settings file is read up to 1 MiB, as a scenario is: anything larger is refused unread, as
// something else named by mistake.
TEST(BridgeSettings, AFileOver1MiBIsRefused) {
    const std::string board = "[board.0]\nresource = \"TCPIP0::127.0.0.1::inst0::INSTR\"\n";
    const auto file = std::filesystem::temp_directory_path() / "bridge_settings_test-size.toml";
    for (std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        SCOPED_TRACE(size);
        // Comment lines fill the file up to its size.
        std::string text = board;
        while (text.size() < size) {
            const std::size_t line = std::min<std::size_t>(100, size - text.size());
            text += std::string(line - 1, '#') + "\n";
        }
        std::ofstream(file, std::ios::binary) << text;
        try {
            EXPECT_EQ(load_settings(file).boards.count(0), 1u);
            EXPECT_EQ(size, std::size_t{1} << 20) << "a file over the limit was read";
        } catch (const SettingsError& e) {
            EXPECT_GT(size, std::size_t{1} << 20) << e.what();
            EXPECT_NE(std::string(e.what()).find(": is larger than 1 MiB"), std::string::npos)
                << e.what();
        }
    }
    std::filesystem::remove(file);
}

// The sample installed with the bridge is a good file as it stands.
TEST(BridgeSettings, TheSampleIsAGoodFile) {
    const Settings s = load_settings(ORVANEL_BRIDGE_SAMPLE);
    ASSERT_EQ(s.boards.count(0), 1u);
    EXPECT_EQ(s.boards.at(0).resource.kind, Kind::vxi11);
    EXPECT_TRUE(s.boards.at(0).resource.gateway);
    EXPECT_EQ(s.failure_log, "");
}

} // namespace
