#include "tests/bridge_fake.h"

#include <gtest/gtest.h>

#include <sstream>

namespace bridge_test {

namespace {

std::vector<std::string> fake_options(const std::string& kind, const std::string& fault,
                                      const std::string& bus_log,
                                      const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--kind", kind, "--port", "0", "--fault", fault};
    if (kind.rfind("vxi11", 0) == 0)
        args.insert(args.end(), {"--portmapper-port", "0"});
    if (!bus_log.empty())
        args.insert(args.end(), {"--bus-log", bus_log});
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace

FakeInstrument::FakeInstrument(const std::string& kind, const std::string& fault,
                               const std::string& bus_log, const std::vector<std::string>& more)
    : m_kind(kind), m_process(std::string(ORVANEL_FAKES_DIR) + "/orvanel-fake-instrument",
                              fake_options(kind, fault, bus_log, more)) {}

std::string FakeInstrument::settings(double connect_timeout) const {
    const std::vector<std::string>& ready = m_process.ready();
    const std::string first = ready.at(0);
    const std::string second = ready.size() > 1 ? ready[1] : "";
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
