// The bridge's settings: resource strings of every kind, and a line naming the file, the line
// and the fix for every fault in a settings file.
#include "bridge/settings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace {

using namespace bridge;

// What a message may quote of a settings file: one line, no byte a terminal takes as a command,
// and not much of a long text.
void expect_printable(const std::string& message) {
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    EXPECT_LE(message.size(), 400u) << "a message quotes a short piece of what it names";
    EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20;
    })) << message;
}

// Every form a person may write, and what becomes of it: the connection it names, or why it is
// refused with the one form that fits.
TEST(BridgeResource, EveryFormAndItsVerdict) {
    struct Taken {
        Kind kind;
        const char* host;
        int port;
        const char* device;
        int address; // the gateway's address in the link; -1: none, the program's
        const char* serial;
    };
    struct Case {
        std::string text;
        std::optional<Taken> taken; // or refused, for
        std::string why;
    };
    const Case cases[] = {
        {"TCPIP0::127.0.0.1::gpib0,8::INSTR", Taken{Kind::vxi11, "127.0.0.1", 0, "gpib0", 8, ""},
         ""},
        {"TCPIP0::127.0.0.1::gpib0,5::INSTR", Taken{Kind::vxi11, "127.0.0.1", 0, "gpib0", 5, ""},
         ""},
        {"tcpip::bench-gw.lab::GPIB1::instr",
         Taken{Kind::vxi11, "bench-gw.lab", 0, "GPIB1", -1, ""}, ""},
        {"TCPIP0::10.0.0.7::inst0::INSTR", Taken{Kind::vxi11, "10.0.0.7", 0, "inst0", -1, ""}, ""},
        {"TCPIP0::255.0.0.0::INSTR", Taken{Kind::vxi11, "255.0.0.0", 0, "inst0", -1, ""}, ""},
        {"TCPIP0::3com-gw::INSTR", Taken{Kind::vxi11, "3com-gw", 0, "inst0", -1, ""}, ""},
        {"TCPIP1::[::1]::5025::SOCKET", Taken{Kind::socket, "::1", 5025, "", -1, ""}, ""},
        {"PROLOGIX::127.0.0.1:1234", Taken{Kind::prologix_tcp, "127.0.0.1", 1234, "", -1, ""}, ""},
        {"PROLOGIX::gpib-eth", Taken{Kind::prologix_tcp, "gpib-eth", 1234, "", -1, ""}, ""},
        {"prologix::[fe80::2]:99", Taken{Kind::prologix_tcp, "fe80::2", 99, "", -1, ""}, ""},
        {"PROLOGIX::/dev/ttyUSB0", Taken{Kind::prologix_serial, "", 0, "", -1, "/dev/ttyUSB0"}, ""},
        // Hosts the system would read otherwise than they look.
        {"TCPIP0::127.0.0.010::INSTR", std::nullopt,
         "'127.0.0.010' has a number with a leading 0, read as octal, which the system would "
         "take as 127.0.0.8; write 127.0.0.10"},
        {"TCPIP0::192.168.001.050::INSTR", std::nullopt,
         "which the system would take as 192.168.1.40; write 192.168.1.50"},
        {"TCPIP0::192.168.1::gpib0,8::INSTR", std::nullopt,
         "'192.168.1' has 3 numbers where an address has four, which the system would take as "
         "192.168.0.1; write all four numbers"},
        {"TCPIP0::0x7f.0.0.1::INSTR", std::nullopt,
         "'0x7f.0.0.1' is not an address: an address is four numbers from 0 to 255, such as "
         "192.0.2.10 (the system would take it as 127.0.0.1)"},
        {"PROLOGIX::256.1.1.1", std::nullopt, "'256.1.1.1' is not an address"},
        {"TCPIP0::192.0.2.10::gpib0,8::INSTR", std::nullopt,
         "192.0.2.10 is the sample's placeholder address"},
        {"PROLOGIX::192.0.2.11:1234", std::nullopt,
         "192.0.2.11 is the sample's placeholder address"},
        // Forms of other tools, and near misses.
        {"PROLOGIX::127.0.0.1::1234", std::nullopt,
         "a \"++\" adapter's port follows its host after a single colon: "
         "PROLOGIX::127.0.0.1:1234"},
        {"GPIB0::5::INSTR", std::nullopt,
         "GPIB0:: names a GPIB board in this computer, which the bridge does not reach"},
        {"GPIB0::5::INSTR", std::nullopt, "as in TCPIP0::192.0.2.10::gpib0,5::INSTR"},
#ifdef _WIN32
        {"PROLOGIX::com12", Taken{Kind::prologix_serial, "", 0, "", -1, "COM12"}, ""},
        {"ASRL3::INSTR", std::nullopt, "is written PROLOGIX::COM3 (the Device Manager"},
        {"ASRL/dev/ttyUSB0::INSTR", std::nullopt, "is written PROLOGIX::COM3"},
#else
        {"ASRL/dev/ttyUSB0::INSTR", std::nullopt,
         "a serial port with a \"++\" adapter on it is written PROLOGIX::/dev/ttyUSB0"},
        {"ASRL3::INSTR", std::nullopt,
         "is written with its device, such as PROLOGIX::/dev/ttyUSB0 (ls /dev/serial/by-id/"},
        {"PROLOGIX::COM3", std::nullopt,
         "COM3 is how Windows names a serial port; on Linux write the adapter's device, such as "
         "PROLOGIX::/dev/ttyUSB0"},
        {"PROLOGIX::ttyACM0", std::nullopt, "written with its folder: PROLOGIX::/dev/ttyACM0"},
#endif
        {"TCPIP0::h::99999::SOCKET", std::nullopt,
         "a SOCKET resource needs a port from 1 to 65535 before ::SOCKET, such as "
         "TCPIP0::h::5025::SOCKET"},
        {"TCPIP0::h::5025::SOKET", std::nullopt,
         "a TCPIP resource ends with ::INSTR or ::SOCKET: TCPIP0::h::5025::SOCKET"},
        {"TCPIP0::h::inst0::FOO", std::nullopt,
         "a TCPIP resource ends with ::INSTR or ::SOCKET: TCPIP0::h::inst0::INSTR"},
        {"TCPIP0::h::gpib0,31::INSTR", std::nullopt,
         "'gpib0,31' is not a gateway's device name: write gpib0,8 with the instrument's address, "
         "0 to 30"},
        {"TCPIP0::bad host::INSTR", std::nullopt, "'bad host' is not a host name or address"},
        {"PROLOGIX::h:0", std::nullopt,
         "'0' is not a port from 1 to 65535: write PROLOGIX::h:1234"},
        {"VXI11::h", std::nullopt,
         "a resource begins with TCPIP (a gateway or the analyzer's own LAN port, such as "
         "TCPIP0::192.0.2.10::gpib0,8::INSTR) or PROLOGIX::"},
        {"", std::nullopt, "the resource is empty"},
        {" TCPIP0::h::INSTR", std::nullopt,
         "begins or ends with a blank; write it without: \"TCPIP0::h::INSTR\""},
        // What a message quotes stays short and shows no byte raw.
        {"TCPIP0::h\x1B]0;owned\a::INSTR", std::nullopt, "holds a control character"},
        {"TCPIP0::" + std::string(100000, 'a') + "::INSTR", std::nullopt,
         "a resource of 100015 bytes names no device"},
        {"TCPIP0::h::" + std::string(300, 'x') + "::INSTR", std::nullopt,
         "'" + std::string(80, 'x') +
             "...' "
             "(300 bytes) is not a device name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        std::string why;
        const auto r = parse_resource(c.text, why);
        if (!c.taken) {
            EXPECT_FALSE(r) << "taken";
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            expect_printable(why);
            continue;
        }
        ASSERT_TRUE(r) << why;
        EXPECT_EQ(r->kind, c.taken->kind);
        EXPECT_EQ(r->host, c.taken->host);
        EXPECT_EQ(r->port, c.taken->port);
        EXPECT_EQ(r->device, c.taken->device);
        EXPECT_EQ(r->address, c.taken->address);
        EXPECT_EQ(r->serial, c.taken->serial);
    }
}

// The resource names the instrument: a gateway's gpib0,5 is address 5 whatever the program
// opens, gpib0 alone is the program's address, and address = N names it for every kind with a
// bus; the instrument's own LAN port has none.
TEST(BridgeResource, TheSettingsNameTheInstrumentsAddress) {
    struct Case {
        const char* board; // the lines of [board.0]
        int address;       // reached when the program opens 8
        const char* link;  // a gateway's link for it
    };
    const Case cases[] = {
        {"resource = \"TCPIP0::h::gpib0,5::INSTR\"", 5, "gpib0,5"},
        {"resource = \"TCPIP0::h::gpib0::INSTR\"", 8, "gpib0,8"},
        {"resource = \"TCPIP0::h::gpib0::INSTR\"\naddress = 3", 3, "gpib0,3"},
        {"resource = \"TCPIP0::h::gpib0,4::INSTR\"\naddress = 4", 4, "gpib0,4"},
        {"resource = \"PROLOGIX::h\"\naddress = 0", 0, ""},
        {"resource = \"PROLOGIX::/dev/ttyUSB0\"\naddress = 30", 30, ""},
        {"resource = \"PROLOGIX::h\"", 8, ""},
        {"resource = \"TCPIP0::h::5025::SOCKET\"", 8, ""},
        {"resource = \"TCPIP0::h::inst0::INSTR\"", 8, "inst0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        const Board b =
            parse_settings(std::string("[board.0]\n") + c.board + "\n", "bridge.toml").boards.at(0);
        EXPECT_EQ(instrument_address(b, 8), c.address);
        if (*c.link) {
            EXPECT_EQ(link_name(b.resource, instrument_address(b, 8), 0), c.link);
        }
    }
    std::string why;
    EXPECT_EQ(link_name(*parse_resource("TCPIP0::h::gpib0::INSTR", why), 8, 0x61), "gpib0,8,1");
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
         "65535 before ::SOCKET, such as TCPIP0::host::5025::SOCKET"},
        {"[board.0]\nresource = \"GPIB0::8::INSTR\"\n",
         "2: resource \"GPIB0::8::INSTR\": GPIB0:: names a GPIB board in this computer"},
        // What TOML refuses, said as the mistake a person makes.
        {"[board.0]\nresource = TCPIP0::127.0.0.1::INSTR # the gateway\n",
         "2: a text goes in quotes: write resource = \"TCPIP0::127.0.0.1::INSTR\""},
        {"failure_log = C:\\Users\\me\\bus.log\n[board.0]\nresource = \"TCPIP0::h::INSTR\"\n",
         "1: a text goes in quotes: write failure_log = 'C:\\Users\\me\\bus.log'"},
        {"failure_log = \"C:\\Users\\me\\bus.log\"\n[board.0]\nresource = \"TCPIP0::h::INSTR\"\n",
         "1: in double quotes each \\ starts an escape: write a Windows path in single quotes, "
         "failure_log = 'C:\\Users\\me\\bus.log'"},
        // Escapes TOML takes, making a path of a tab and a line feed.
        {"failure_log = \"C:\\temp\\new.log\"\n[board.0]\nresource = \"TCPIP0::h::INSTR\"\n",
         "1: failure_log holds a control character (in double quotes each \\ starts an escape: "
         "write a Windows path in single quotes, failure_log = 'C:\\temp\\new.log')"},
        {"[board.0]\nresource = \"TCPIP0::h::INSTR\"\naddress = 31\n",
         "3: address must be the instrument's GPIB address, a whole number from 0 to 30"},
        {"[board.0]\nresource = \"TCPIP0::h::5025::SOCKET\"\naddress = 8\n",
         "3: address is the instrument's address behind a gateway or a \"++\" adapter, and the "
         "resource of [board.0] names the instrument itself: remove the line"},
        {"[board.0]\naddress = 7\nresource = \"TCPIP0::h::gpib0,5::INSTR\"\n",
         "2: the resource names address 5 and address = 7 another: keep one of them"},
        {"\n[board.0]\nconnect_timeout = 2\n",
         "2: [board.0] has no resource; add one, such as resource = \"TCPIP0::"},
        {"[board.0]\nresource = 8\n", "2: resource is not a text; write it in quotes"},
        {"[board.0]\nresource = \"PROLOGIX::/dev/ttyUSB0\"\nbaud = 9600\n",
         "3: unknown setting 'baud' in [board.0]; the settings there are resource, address, "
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
        {"\"\\u001B]0;owned\\u0007\" = 1\n", "1: unknown setting '\\x1B]0;owned\\x07'"},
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
            expect_printable(e.what());
        }
    }
    // A resource of a megabyte, and one that would retitle the terminal, quoted short and
    // escaped.
    for (const std::string& resource :
         {"PROLOGIX::/dev/" + std::string(1 << 20, 'x'), std::string("GPIB0::\x1B]0;x\a::INSTR")}) {
        try {
            parse_settings("[board.0]\nresource = \"" + resource + "\"\n", "bridge.toml");
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& e) {
            expect_printable(e.what());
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
address = 5

[board.31]
resource = "TCPIP0::127.0.0.1::gpib0,4::INSTR"
)",
                                      "bridge.toml");
    EXPECT_EQ(s.failure_log, LOG_PATH);
    ASSERT_EQ(s.boards.size(), 3u);
    const Board& b0 = s.boards.at(0);
    EXPECT_EQ(b0.portmapper_port, 1111);
    EXPECT_EQ(b0.connect_timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(b0.resource_text, "TCPIP0::127.0.0.1::gpib0,8::INSTR");
    EXPECT_EQ(describe(b0), "VXI-11 gateway 127.0.0.1 (port mapper port 1111), link gpib0,8");
    const Board& b3 = s.boards.at(3);
    EXPECT_EQ(b3.portmapper_port, 111);
    EXPECT_EQ(b3.connect_timeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(describe(b3), "\"++\" adapter on the serial port /dev/ttyACM0");
    EXPECT_EQ(instrument_address(b3, 8), 5);
    EXPECT_EQ(describe(s.boards.at(31)),
              "VXI-11 gateway 127.0.0.1 (port mapper port 111), link gpib0,4");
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

// A settings file that is no regular file is refused at once with what it is: a FIFO would
// otherwise hold the first bus call until something wrote to it.
TEST(BridgeSettings, OnlyARegularFileIsRead) {
    const auto folder = std::filesystem::temp_directory_path() / "bridge_settings_test-kinds";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    struct Case {
        const char* what;
        std::filesystem::path file;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"a folder", folder, std::strerror(EISDIR)},
        {"no file", folder / "none.toml", std::strerror(ENOENT)},
    };
#ifndef _WIN32
    ASSERT_EQ(mkfifo((folder / "fifo.toml").c_str(), 0600), 0);
    cases.push_back({"a FIFO", folder / "fifo.toml", "a FIFO, not a regular file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            load_settings(c.file);
            ADD_FAILURE() << "read";
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(": cannot be read (" + c.reason + ")"),
                      std::string::npos)
                << e.what();
        }
    }
    std::filesystem::remove_all(folder);
}

} // namespace
