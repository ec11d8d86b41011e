// The check tool as a person runs it: the settings file in force, what board 0 maps to and the
// analyzer's answer; or the step that failed and what to do.
#include "tests/bridge_fake.h"
#include "tests/bridge_peer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace bridge_test;

struct CheckRun {
    int status;
    std::string out;
};

CheckRun run_check(const std::string& settings) {
    // One file per test process, since ctest runs the tests side by side.
    const auto file = std::filesystem::temp_directory_path() /
                      ("bridge_check_test-" + std::to_string(::getpid()) + ".toml");
    std::ofstream(file) << settings;
    const std::string command = "ORVANEL_BRIDGE_SETTINGS='" + file.string() + "' '" +
                                ORVANEL_BRIDGE_DIR + "/orvanel-bridge-check' 2>&1";
    CheckRun run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void expect_has(const std::string& out, const std::string& part) {
    EXPECT_NE(out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << out;
}

TEST(BridgeCheck, ShowsTheFileTheBoardAndTheAnswer) {
    for (const char* kind : {"vxi11-gateway", "prologix-pty", "scpi"}) {
        SCOPED_TRACE(kind);
        FakeInstrument fake(kind);
        const CheckRun run = run_check(fake.settings());
        EXPECT_EQ(run.status, 0) << run.out;
        expect_has(run.out, "Settings file: ");
        expect_has(run.out, "(named by ORVANEL_BRIDGE_SETTINGS)");
        expect_has(run.out, "Board 0: ");
        expect_has(run.out, "\nAnswer: ");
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
         {"Connected.\nAdapter: AR488 GPIB controller, ver. 0.51.18",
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

TEST(BridgeCheck, NamesTheFailedStepAndWhatToDo) {
    int port = 0;
    {
        LoopbackPeer gone(nullptr);
        port = gone.port();
    }
    FakeInstrument instrument("vxi11-instrument");
    std::string wrong_link = instrument.settings();
    wrong_link.replace(wrong_link.find("inst0"), 5, "inst7");
    struct Case {
        std::string settings;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"[board.0]\nresource = \"TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET\"\n",
         {"FAILED: connecting to the SCPI socket of 127.0.0.1 port " + std::to_string(port) +
              ": Connection refused",
          "What to do: the host answers but nothing listens on that port"}},
        {wrong_link,
         {"FAILED: creating the VXI-11 link \"inst7\": the server answers device not accessible",
          "What to do: the server has no device by that name"}},
        {"[board.0]\nresource = \"PROLOGIX::/dev/no-such-adapter\"\n",
         {"FAILED: opening the serial port /dev/no-such-adapter",
          "What to do: no such serial port"}},
        {"[board.1]\nresource = \"PROLOGIX::/dev/ttyUSB0\"\n",
         {"FAILED: finding board 0: ", "What to do: add a [board.0] table"}},
        {"[board.0]\nresource = \"TCPIP0::h::99::INSTRUMENT\"\n",
         {"FAILED: reading the settings file: ",
          ".toml:2: resource \"TCPIP0::h::99::INSTRUMENT\": a TCPIP resource ends with"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const CheckRun run = run_check(c.settings);
        EXPECT_EQ(run.status, 1);
        for (const std::string& part : c.said)
            expect_has(run.out, part);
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
