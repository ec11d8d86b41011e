// The check tool's --find, in the parts that are the same on every platform: the datagrams it
// sends and the answers it reads, and the writing of the chosen line into the settings file.
#include "bridge/discovery.h"
#include "bridge/find_write.h"
#include "bridge/settings.h"
#include "tests/bridge_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace bridge;
using namespace bridge::find;
using bridge_test::words;

std::string hex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

TEST(FindDiscovery, AsksThePortMapperForTheCoreChannelOverTcp) {
    // xid, call, RPC 2, port mapper 100000 version 2, GETPORT; no credentials; the core channel
    // 395183 version 1 over TCP (6), port 0.
    EXPECT_EQ(discovery::getport_call(0x01020304),
              words({0x01020304, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 395183, 1, 6, 0}));
}

TEST(FindDiscovery, TakesAPortOnlyFromAReplyToItsOwnCall) {
    const std::uint32_t xid = 77;
    const struct {
        const char* what;
        std::string reply;
        int port;
    } cases[] = {
        {"the core channel's port", words({xid, 1, 0, 0, 0, 0, 1024}), 1024},
        {"another call's reply", words({xid + 1, 1, 0, 0, 0, 0, 1024}), 0},
        {"no core channel registered", words({xid, 1, 0, 0, 0, 0, 0}), 0},
        {"the call refused", words({xid, 1, 1, 0, 0}), 0},
        {"no such program", words({xid, 1, 0, 0, 0, 1}), 0},
        {"cut short", words({xid, 1, 0, 0, 0, 0}), 0},
        {"a call, not a reply", words({xid, 0, 2, 100000, 2, 3}), 0},
        {"a port past 65535", words({xid, 1, 0, 0, 0, 0, 70000}), 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(discovery::getport_reply(c.reply, xid), c.port);
    }
}

TEST(FindDiscovery, TheQueryAsksEachServiceForItsInstances) {
    std::vector<discovery::Question> questions;
    for (const discovery::Service& s : discovery::services)
        questions.push_back({discovery::name_of(s.name), discovery::type_ptr});
    const std::string expected = hex("abcd"
                                     "0000"
                                     "0003"
                                     "0000"
                                     "0000"
                                     "0000") +
                                 "\x07_vxi-11\x04_tcp\x05local" + std::string("\0\0\x0c\0\x01", 5) +
                                 "\x04_lxi\x04_tcp\x05local" + std::string("\0\0\x0c\0\x01", 5) +
                                 "\x09_scpi-raw\x04_tcp\x05local" +
                                 std::string("\0\0\x0c\0\x01", 5);
    EXPECT_EQ(discovery::mdns_query(0xABCD, questions), expected);
}

// An answer as python-zeroconf 0.47 sent it to a one-shot query for _scpi-raw._tcp (id 0x1234),
// its names compressed: PTR, then TXT, SRV, A and NSEC records in some order.
const std::string zeroconf_answer = hex(
    "123484000001000100000004095f736370692d726177045f746370056c6f63616c00000c0001c00c000c0001"
    "0000119400110e42656e636820616e616c797a6572c00c0562656e6368c01b002f000100001194000ac0430000"
    "000400000008c032002100010000007800080000000013a1c043c03200100001000011940000c043000100010000"
    "007800040a630702");

// A message of our own: the header, then records given whole.
std::string message(std::uint16_t id, std::uint16_t flags, int answers, const std::string& body) {
    return std::string{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF),
                       static_cast<char>(flags >> 8), static_cast<char>(flags & 0xFF)} +
           std::string("\0\0", 2) + std::string{0, static_cast<char>(answers)} +
           std::string("\0\0\0\0", 4) + body;
}

TEST(FindDiscovery, ReadsTheAnnouncementsOfAnAnswer) {
    auto announced = discovery::mdns_answers(zeroconf_answer, 0x1234);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].service, "_scpi-raw._tcp.local");
    EXPECT_EQ(announced[0].instance, "Bench analyzer");
    EXPECT_EQ(announced[0].target, "bench.local");
    EXPECT_EQ(announced[0].port, 5025);
    EXPECT_EQ(announced[0].addresses, std::vector<std::uint32_t>{0x0A630702});

    const std::string ptr_name = "\x04_lxi\x04_tcp\x05local" + std::string(1, '\0');
    const std::string ptr = ptr_name + std::string("\0\x0c\0\x01\0\0\0\x78\0\x0b", 10) +
                            "\x08"
                            "Analyzer" +
                            hex("c00c");
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t count;
    };
    const Case cases[] = {
        {"a PTR alone: the instance, no port yet", message(0x1234, 0x8400, 1, ptr), 1},
        {"an answer to the group, id 0", message(0, 0x8400, 1, ptr), 1},
        {"a question, not an answer", message(0x1234, 0x0000, 1, ptr), 0},
        {"an answer with another id", message(0x5555, 0x8400, 1, ptr), 0},
        {"a record cut short", message(0, 0x8400, 1, ptr.substr(0, ptr.size() - 3)), 0},
        // The pointer points at itself: a reader that follows it never ends.
        {"a name that points at itself",
         message(0, 0x8400, 1, hex("c00c") + ptr.substr(ptr_name.size())), 0},
        {"a name that points forward",
         message(0, 0x8400, 1, hex("c0ff") + ptr.substr(ptr_name.size())), 0},
        {"an instance of another service",
         message(0, 0x8400, 1, "\x05_http\x04_tcp\x05local" + ptr.substr(ptr_name.size())), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = discovery::mdns_answers(c.bytes, 0x1234);
        ASSERT_EQ(got.size(), c.count);
        if (c.count) {
            EXPECT_EQ(got[0].instance, "Analyzer");
            EXPECT_EQ(got[0].service, "_lxi._tcp.local");
            EXPECT_EQ(got[0].port, 0);
        }
    }
    // Every prefix of a real answer is read without harm.
    for (std::size_t n = 0; n < zeroconf_answer.size(); ++n)
        discovery::mdns_answers(zeroconf_answer.substr(0, n), 0x1234);
}

TEST(FindDiscovery, NetworkTextReachesTheTerminalWithoutControls) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Bench analyzer", "Bench analyzer"},
        {"M\xC3\xBCller", "M\xC3\xBCller"},
        {"\x1B[2J", "\\x1B[2J"},
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"}, // the C1 control sequence introducer
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"tab\tand bell\a", "tab\\x09and bell\\x07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(discovery::printable(c.in), c.out);
}

// A folder of the test's own, removed at the end.
struct Folder {
    Folder()
        : path(fs::temp_directory_path() /
               ("bridge_find_write_test-" + std::to_string(std::random_device()()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// A failure_log line the platform's bridge takes: a full path.
#ifdef _WIN32
const std::string log_line = "failure_log = 'C:\\logs\\bus.log'\n";
const std::string other_port = "PROLOGIX::COM3";
#else
const std::string other_port = "PROLOGIX::/dev/ttyUSB1";
const std::string log_line = "failure_log = \"/var/log/bus.log\"\n";
#endif

TEST(FindWrite, SetsBoardZerosResourceAndNothingElse) {
    const std::string r = "TCPIP0::10.99.0.2::inst0::INSTR";
    const struct {
        const char* what;
        std::string text, expected, fault;
    } cases[] = {
        {"its resource line replaced, indentation and the rest kept",
         log_line + "[board.0]\n  resource = \"PROLOGIX::/dev/ttyUSB0\" # old\n"
                    "connect_timeout = 2\n",
         log_line + "[board.0]\n  resource = \"" + r + "\"\nconnect_timeout = 2\n", ""},
        {"CR LF kept", "[board.0]\r\nresource = \"" + other_port + "\"\r\n",
         "[board.0]\r\nresource = \"" + r + "\"\r\n", ""},
        {"a board 0 added", "[board.1]\nresource = \"" + other_port + "\"",
         "[board.1]\nresource = \"" + other_port + "\"\n\n[board.0]\nresource = \"" + r + "\"\n",
         ""},
        {"a resource put under [board.0]", "# mine\n[board.0] # here\nconnect_timeout = 2\n",
         "# mine\n[board.0] # here\nresource = \"" + r + "\"\nconnect_timeout = 2\n", ""},
        {"a resource over two lines", "[board.0]\nresource = '''\nPROLOGIX::COM3'''\n", "",
         "not a line of its own"},
        {"an inline table", "board = { 0 = { resource = \"PROLOGIX::COM3\" } }\n", "",
         "not a line of its own"},
        {"not TOML", "[board.0\n", "", "line 1 is not TOML"},
        {"a board 0 that is no table", "[board]\n0 = 5\n", "", "the bridge could not read it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Edited e = with_resource(c.text, "bridge.toml", r);
        if (c.fault.empty()) {
            EXPECT_EQ(e.fault, "");
            EXPECT_EQ(e.text, c.expected);
            EXPECT_EQ(parse_settings(e.text, "bridge.toml").boards.at(0).resource_text, r);
        } else {
            EXPECT_NE(e.fault.find(c.fault), std::string::npos) << e.fault;
        }
    }
    EXPECT_EQ(parse_settings(new_settings(r), "new").boards.at(0).resource_text, r);
}

// The person at the terminal, answering from a script, or no terminal at all.
class Scripted : public Asker {
public:
    Scripted(bool terminal, std::deque<std::string> answers)
        : m_terminal(terminal), m_answers(std::move(answers)) {}
    bool terminal() const override { return m_terminal; }
    std::optional<std::string> ask(const std::string& question) override {
        questions.push_back(question);
        if (m_answers.empty())
            return std::nullopt;
        std::string a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    std::vector<std::string> questions;

private:
    bool m_terminal;
    std::deque<std::string> m_answers;
};

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FindWrite, AsksBeforeItWritesAndWritesNothingWithoutATerminal) {
    const std::vector<Line> two = {{"TCPIP0::10.99.0.2::inst0::INSTR", "instrument"},
                                   {"TCPIP0::10.99.0.2::gpib0,8::INSTR", "gateway"}};
    const std::vector<Line> one = {two[1]};
    const std::string existing = "[board.0]\nresource = \"PROLOGIX::/dev/ttyUSB0\"\n";
    const std::string system = log_line + "[board.0]\nresource = \"PROLOGIX::/dev/ttyACM0\"\n";
    struct Case {
        const char* what;
        bool terminal;
        std::deque<std::string> answers;
        const std::vector<Line>& offered;
        std::string before; // empty: no file
        bool system_file;
        int status;
        std::string after; // empty: no file
        std::string said;
    };
    const std::string gateway = "resource = \"TCPIP0::10.99.0.2::gpib0,8::INSTR\"";
    const Case cases[] = {
        {"no terminal, one line, no file: written",
         false,
         {},
         one,
         "",
         false,
         0,
         new_settings(one[0].resource),
         "Written: "},
        {"no terminal, several lines",
         false,
         {},
         two,
         "",
         false,
         1,
         "",
         "2 lines were found, and there is no terminal to ask which one"},
        {"no terminal, a file there",
         false,
         {},
         one,
         existing,
         false,
         1,
         existing,
         "exists, and there is no terminal to ask before changing it"},
        {"the line chosen by its number",
         true,
         {"7", "x", "2"},
         two,
         "",
         false,
         0,
         new_settings(two[1].resource),
         "'x' is not one of the numbers"},
        {"none chosen", true, {""}, two, "", false, 0, "", "Nothing written."},
        {"a file there, replaced when the person says so",
         true,
         {"2", "y"},
         two,
         existing,
         false,
         0,
         "[board.0]\n" + gateway + "\n",
         "Written: "},
        {"a file there, kept when the person says no",
         true,
         {"2", "n"},
         two,
         existing,
         false,
         0,
         existing,
         "Nothing written."},
        {"a file there, kept at the end of the input",
         true,
         {"2"},
         two,
         existing,
         false,
         0,
         existing,
         "Nothing written."},
        {"a new file made from every user's, its other settings kept",
         false,
         {},
         one,
         "",
         true,
         0,
         log_line + "[board.0]\n" + gateway + "\n",
         "Written: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const fs::path file = f.path / "orvanel" / "bridge.toml";
        const fs::path system_file = f.path / "etc" / "bridge.toml";
        if (!c.before.empty()) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << c.before;
        }
        if (c.system_file) {
            fs::create_directories(system_file.parent_path());
            std::ofstream(system_file) << system;
        }
        Scripted asker(c.terminal, c.answers);
        std::FILE* out = std::tmpfile();
        const int status = write_chosen(c.offered, {file, system_file, {}}, asker, out);
        std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
        std::rewind(out);
        text.resize(std::fread(text.data(), 1, text.size(), out));
        std::fclose(out);
        EXPECT_EQ(status, c.status) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        if (c.after.empty())
            EXPECT_FALSE(fs::exists(file));
        else
            EXPECT_EQ(read(file), c.after);
        // Nothing is left beside it.
        if (fs::exists(file.parent_path())) {
            EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}),
                      c.after.empty() ? 0 : 1);
        }
    }
}

} // namespace
