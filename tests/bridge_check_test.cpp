// The check tool as a person runs it: the settings file in force, what board 0 maps to and the
// analyzer's answer; or the step that failed and what to do.
#include "tests/bridge_fake.h"
#include "tests/bridge_peer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bridge_test;

struct CheckRun {
    int status;
    std::string out;
};

// The check tool with these arguments, after setting (or with an empty value, unsetting) the
// environment variables given; its standard output and error together.
CheckRun run_tool(const std::vector<std::pair<std::string, std::string>>& environment,
                  const std::vector<std::string>& args) {
    std::string command = "env";
    for (const auto& [name, value] : environment)
        if (value.empty())
            command += " -u " + name;
    for (const auto& [name, value] : environment)
        if (!value.empty())
            command += " " + name + "='" + value + "'";
    command += " '" + std::string(ORVANEL_BRIDGE_DIR) + "/orvanel-bridge-check'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    command += " 2>&1";
    CheckRun run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// One file per test process, since ctest runs the tests side by side.
std::string settings_file(const std::string& settings) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("bridge_check_test-" + std::to_string(::getpid()) + ".toml");
    std::ofstream(file) << settings;
    return file.string();
}

CheckRun run_check(const std::string& settings) {
    return run_tool({{"ORVANEL_BRIDGE_SETTINGS", settings_file(settings)}}, {});
}

void expect_has(const std::string& out, const std::string& part) {
    EXPECT_NE(out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// What the check did, from the file or the resource it tried to the address it connected to and
// the instrument's address it asked.
TEST(BridgeCheck, ShowsWhatItTriedWhereItConnectedAndTheAnswer) {
    FakeInstrument gateway("vxi11-gateway");
    FakeInstrument adapter("prologix-tcp");
    FakeInstrument pty("prologix-pty");
    FakeInstrument socket("scpi");
    const std::string socket_resource = socket.settings().substr(
        socket.settings().find("TCPIP0"),
        socket.settings().find("SOCKET") + 6 - socket.settings().find("TCPIP0"));
    struct Case {
        std::string settings; // or empty, with the resource on the command line
        std::string resource;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {replaced(gateway.settings(), "gpib0,8", "gpib0"),
         "",
         {"(named by ORVANEL_BRIDGE_SETTINGS)", "Board 0: TCPIP0::127.0.0.1::gpib0::INSTR\n",
          "  = VXI-11 gateway 127.0.0.1 (port mapper port ",
          "Instrument address: 8, the address the program opens\n",
          "Connected to 127.0.0.1, port mapper port ", ", core channel port ",
          "Sending \"*IDN?\" to the instrument at address 8 ..."}},
        {gateway.settings(), "", {"Instrument address: 8, named by the resource"}},
        // A name, and the address it reached.
        {replaced(gateway.settings(), "127.0.0.1", "localhost"),
         "",
         {"Connected to localhost (127.0.0.1), port mapper port "}},
        {replaced(adapter.settings(), "\"\n", "\"\naddress = 8\n"),
         "",
         {"Instrument address: 8, from address = 8 in [board.0] (the program opens 8)",
          "Connected to 127.0.0.1 port "}},
        {pty.settings(), "", {"Connected to the serial port /dev/pts/"}},
        {"",
         socket_resource,
         {"Resource: " + socket_resource + " (from the command line; no settings file is read)",
          "Connected to 127.0.0.1 port ", "Sending \"*IDN?\" to the instrument ..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + c.resource);
        const CheckRun run =
            c.resource.empty()
                ? run_check(c.settings)
                : run_tool({{"ORVANEL_BRIDGE_SETTINGS", "/nonexistent/bridge.toml"}}, {c.resource});
        EXPECT_EQ(run.status, 0) << run.out;
        for (const std::string& part : c.said)
            expect_has(run.out, part);
        expect_has(run.out, "\nAnswer: SIMULATED,SPECTRUM ANALYZER");
        expect_has(run.out, "The bridge reaches the analyzer.");
    }
}

// A "++" adapter is named as its "++ver" answers, with what the bridge does about its EEPROM; an
// adapter without the end mark gets the limit said; one that echoes, what to do.
TEST(BridgeCheck, NamesTheAdapterAndWhatItLacks) {
    struct Case {
        const char* kind;
        const char* fault;
        std::vector<std::string> modes;
        int status;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    };
    const Case cases[] = {
        {"prologix-tcp",
         "none",
         {"--adapter", "ar488"},
         0,
         {".\nAdapter: AR488 GPIB controller, ver. 0.51.18",
          "only on \"++savecfg\", which the bridge never sends",
          "The bridge reaches the analyzer."},
         {"Limit:"}},
        {"prologix-pty",
         "none",
         {"--adapter", "no-end-mark"},
         0,
         {"Adapter: GPIB adapter (test fake) version 6.0",
          "\nLimit: the adapter gives no end mark after an answer", "or 750 ms after its last byte",
          "The bridge reaches the analyzer."},
         {}},
        {"prologix-tcp",
         "echo",
         {},
         1,
         {"FAILED: setting the adapter up: every line sent to the adapter comes back",
          "What to do: switch the echo off"},
         {"Answer:", "The bridge reaches"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.fault);
        FakeInstrument fake(c.kind, c.fault, "", c.modes);
        const CheckRun run = run_check(fake.settings());
        EXPECT_EQ(run.status, c.status) << run.out;
        for (const std::string& part : c.said)
            expect_has(run.out, part);
        for (const std::string& part : c.unsaid)
            EXPECT_EQ(run.out.find(part), std::string::npos) << part << " in:\n" << run.out;
    }
}

// Every failure names its step and ends with what to do, the one piece of advice that fits.
TEST(BridgeCheck, EveryFailureNamesItsStepAndWhatToDo) {
    int port = 0;
    {
        LoopbackPeer gone(nullptr);
        port = gone.port();
    }
    const std::string closed = std::to_string(port);
    FakeInstrument instrument("vxi11-instrument");
    const std::string home = std::filesystem::temp_directory_path() /
                             ("bridge_check_home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const bool system_file = std::filesystem::exists("/etc/orvanel/bridge.toml");
    const std::string fifo = (std::filesystem::temp_directory_path() /
                              ("bridge_check_test-" + std::to_string(::getpid()) + ".fifo"))
                                 .string();
    ::mkfifo(fifo.c_str(), 0600);
    FakeInstrument pulled_out("prologix-pty", "drop-mid-reply");
    const std::string wrong_link = replaced(instrument.settings(), "inst0", "inst7");
    struct Case {
        std::string settings; // "-": no settings file anywhere; "missing": one named, not there
        std::string resource; // on the command line, if any
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"-",
         "",
         {"Settings file: none\n",
          "FAILED: finding the settings file: no settings file: looked for",
          "What to do: copy the sample and set its resource line: mkdir -p '" + home +
              "/.config/orvanel' && cp /",
          "/share/orvanel/bridge.toml '" + home +
              "/.config/orvanel/bridge.toml'; or try a "
              "resource first, such as orvanel-bridge-check "
              "\"TCPIP0::192.0.2.10::gpib0,8::INSTR\""}},
        {"missing",
         "",
         {"FAILED: finding the settings file: ORVANEL_BRIDGE_SETTINGS names ",
          "What to do: correct ORVANEL_BRIDGE_SETTINGS to name your settings file, or unset it"}},
        {"[board.0]\nresource = \"TCPIP0::h::99::INSTRUMENT\"\n",
         "",
         {"FAILED: reading the settings file: ",
          ".toml:2: resource \"TCPIP0::h::99::INSTRUMENT\": a TCPIP resource ends with",
          "What to do: correct that line of "}},
        {"[board.0]\nresource = \"TCPIP0::192.0.2.10::gpib0,8::INSTR\"\n",
         "",
         {"192.0.2.10 is the sample's placeholder address"}},
        {"[board.1]\nresource = \"PROLOGIX::/dev/ttyUSB0\"\n",
         "",
         {"FAILED: finding board 0: ", "What to do: add a [board.0] table"}},
        {"",
         "PROLOGIX::127.0.0.1::1234",
         {"FAILED: reading the resource: a \"++\" adapter's port follows its host after a single "
          "colon: PROLOGIX::127.0.0.1:1234",
          "What to do: write the resource as said"}},
        {"",
         "TCPIP0::127.0.0.1::" + closed + "::SOCKET",
         {"FAILED: connecting to the SCPI socket of 127.0.0.1 port " + closed +
              ": Connection refused",
          "What to do: the host answers but nothing listens on that port"}},
        {"",
         "TCPIP0::127.0.0.1::gpib0,5::INSTR",
         {"Instrument address: 5, named by the resource (the program opens 8)",
          "FAILED: connecting to the port mapper of 127.0.0.1 port 111"}},
        {replaced(instrument.settings(), "inst0", "inst7"),
         "",
         {"FAILED: creating the VXI-11 link \"inst7\": the server answers device not accessible",
          "What to do: the server has no device by that name"}},
        {"",
         "PROLOGIX::/dev/no-such-adapter",
         {"FAILED: opening the serial port /dev/no-such-adapter",
          "What to do: no such serial port: check that the adapter is plugged in and its name (ls "
          "/dev/serial/by-id/"}},
        {pulled_out.settings(),
         "",
         {"FAILED: reading the answer to \"*IDN?\": the connection is lost (the serial port "
          "hung up",
          "What to do: the adapter's serial port went away"}},
        // The failure log as the bridge would open it, before anything connects.
        {"failure_log = \"/nonexistent-dir/bus.log\"\n" + wrong_link,
         "",
         {"FAILED: opening the failure log /nonexistent-dir/bus.log: No such file or directory",
          "What to do: set failure_log in "}},
        {"failure_log = \"" + fifo + "\"\n" + wrong_link,
         "",
         {"FAILED: opening the failure log " + fifo + ": it is a FIFO, not a regular file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + c.resource);
        if (c.settings == "-" && system_file) {
            ADD_FAILURE() << "this machine has /etc/orvanel/bridge.toml; the case needs none";
            continue;
        }
        std::vector<std::pair<std::string, std::string>> environment{
            {"ORVANEL_BRIDGE_SETTINGS", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", home}};
        if (c.settings == "missing")
            environment[0].second = home + "/missing.toml";
        else if (c.settings != "-" && !c.settings.empty())
            environment[0].second = settings_file(c.settings);
        const CheckRun run =
            run_tool(environment, c.resource.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{c.resource});
        EXPECT_EQ(run.status, 1) << run.out;
        for (const std::string& part : c.said)
            expect_has(run.out, part);
        // The failure is the last thing said, and what to do comes right after it.
        const auto failed = run.out.rfind("\nFAILED: ");
        const auto advice = run.out.rfind("\nWhat to do: ");
        EXPECT_NE(failed, std::string::npos) << run.out;
        EXPECT_NE(advice, std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\n', failed + 1), advice) << run.out;
        EXPECT_EQ(run.out.find('\n', advice + 1), run.out.size() - 1) << run.out;
    }
    std::filesystem::remove_all(home);
    ::unlink(fifo.c_str());
}

// The command line: a resource at most, the options of --help, status 2 for anything else.
TEST(BridgeCheck, TakesAResourceAndHelpAndRefusesTheRest) {
    const CheckRun help = run_tool({}, {"--help"});
    EXPECT_EQ(help.status, 0);
    expect_has(help.out, "usage: orvanel-bridge-check [RESOURCE]\n");
    expect_has(help.out, "orvanel-bridge-check \"TCPIP0::192.0.2.10::gpib0,8::INSTR\"");
    expect_has(help.out, "ORVANEL_BRIDGE_SETTINGS");
    expect_has(help.out, "  -h, --help");
    expect_has(help.out, "  --settings-only");
    EXPECT_EQ(run_tool({}, {"-h"}).out, help.out);
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"--bogus"},
         "orvanel-bridge-check: no option '--bogus'; see orvanel-bridge-check --help\n"},
        {{"PROLOGIX::h", "TCPIP0::h::INSTR"},
         "orvanel-bridge-check: one resource at most, in quotes: \"PROLOGIX::h\" and "
         "\"TCPIP0::h::INSTR\" are two; see orvanel-bridge-check --help\n"},
        {{""}, "orvanel-bridge-check: the resource is empty; see"},
        {{"--settings-only", "PROLOGIX::h"},
         "orvanel-bridge-check: --settings-only reads the settings file alone; see"},
        {{"--find", "--settings-only"},
         "orvanel-bridge-check: --settings-only reads the settings file alone; see"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const CheckRun run = run_tool({}, c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out.rfind(c.said, 0), 0u) << run.out;
    }
}

} // namespace

namespace {

// The driver library itself, loaded as the program loads it, with its settings file named in
// the environment at its first call.
TEST(BridgeLibrary, LoadsByNameAndReachesTheAnalyzer) {
    bridge_test::FakeInstrument fake("scpi");
    const auto file = std::filesystem::temp_directory_path() /
                      ("bridge_library_test-" + std::to_string(::getpid()) + ".toml");
    std::ofstream(file) << fake.settings();
    ::setenv("ORVANEL_BRIDGE_SETTINGS", file.c_str(), 1);
    void* library = ::dlopen((std::string(ORVANEL_BRIDGE_DIR) + "/libgpib.so.0").c_str(),
                             RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << ::dlerror();
    using Open = int (*)(int, int, int, int, int, int);
    using Io = int (*)(int, void*, long);
    using Write = int (*)(int, const void*, long);
    using Offline = int (*)(int, int);
    auto ibdev = reinterpret_cast<Open>(::dlsym(library, "ibdev"));
    auto ibwrt = reinterpret_cast<Write>(::dlsym(library, "ibwrt"));
    auto ibrd = reinterpret_cast<Io>(::dlsym(library, "ibrd"));
    auto ibonl = reinterpret_cast<Offline>(::dlsym(library, "ibonl"));
    ASSERT_TRUE(ibdev && ibwrt && ibrd && ibonl);
    EXPECT_FALSE(::dlsym(library, "RegisterGpibGlobalsForThread"))
        << "a Linux driver keeps its status per thread without registration";
    EXPECT_FALSE(::dlsym(library, "_ZN10driver_kit5Frame5ibdevEiiiiii")) << "only the exports";
    const int ud = ibdev(0, 8, 0, 13, 1, 0);
    ASSERT_GE(ud, 32);
    EXPECT_EQ(ibwrt(ud, "*IDN?", 5), 0x100);
    char buffer[100];
    EXPECT_EQ(ibrd(ud, buffer, 100), 0x2100);
    EXPECT_EQ(ibonl(ud, 0), 0x100);
    EXPECT_EQ(ibonl(0, 0), 0x100);
    ::unsetenv("ORVANEL_BRIDGE_SETTINGS");
}

} // namespace
