#include "tests/bridge_fake.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace bridge_test {

FakeInstrument::FakeInstrument(const std::string& kind, const std::string& fault,
                               const std::string& bus_log, const std::vector<std::string>& more)
    : m_kind(kind) {
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        const std::string program = std::string(ORVANEL_FAKES_DIR) + "/orvanel-fake-instrument";
        std::vector<std::string> args = {program, "--kind", kind, "--port", "0", "--fault", fault};
        if (kind.rfind("vxi11", 0) == 0)
            args.insert(args.end(), {"--portmapper-port", "0"});
        if (!bus_log.empty())
            args.insert(args.end(), {"--bus-log", bus_log});
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        std::perror("exec orvanel-fake-instrument");
        ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        m_ready += c;
    ::close(out[0]);
    if (m_ready.empty())
        ADD_FAILURE() << "the fake " << kind << " did not start";
}

FakeInstrument::~FakeInstrument() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string FakeInstrument::settings(double connect_timeout) const {
    std::istringstream ready(m_ready);
    std::string first, second;
    ready >> first >> second;
    std::string resource;
    std::string extra;
    if (m_kind == "vxi11-gateway" || m_kind == "vxi11-instrument") {
        resource =
            "TCPIP0::127.0.0.1::" + std::string(m_kind == "vxi11-gateway" ? "gpib0,8" : "inst0") +
            "::INSTR";
        extra = "portmapper_port = " + second + "\n";
    } else if (m_kind == "prologix-tcp") {
        resource = "PROLOGIX::127.0.0.1:" + first;
    } else if (m_kind == "prologix-pty") {
        resource = "PROLOGIX::" + first;
    } else {
        resource = "TCPIP0::127.0.0.1::" + first + "::SOCKET";
    }
    std::ostringstream text;
    text << "[board.0]\nresource = \"" << resource << "\"\n"
         << extra << "connect_timeout = " << connect_timeout << "\n";
    return text.str();
}

std::unique_ptr<driver_kit::Frame> bridge_frame(const std::string& settings_text) {
    return std::make_unique<driver_kit::Frame>(
        "bridge test",
        [settings_text] {
            driver_kit::DriverSetup setup;
            setup.backend = std::make_unique<bridge::BridgeBackend>(
                bridge::parse_settings(settings_text, "bridge.toml"), "bridge.toml");
            return setup;
        },
        [](const std::string&, const std::string& message) { ADD_FAILURE() << message; });
}

} // namespace bridge_test
