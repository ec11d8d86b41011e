#include "bench/support/lan.h"

namespace bench {

const std::vector<Connection>& connections() {
    static const std::vector<Connection> all = {
        {"gateway", "VXI-11 gateway", "vxi11-gateway"},
        {"instrument", "VXI-11 instrument", "vxi11-instrument"},
        {"adapter-tcp", "\"++\" adapter over TCP", "prologix-tcp"},
        {"adapter-pty", "\"++\" adapter over a pseudo-terminal", "prologix-pty"},
        {"socket", "SCPI socket", "scpi"},
    };
    return all;
}

const Connection* find_connection(const std::string& name) {
    for (const Connection& c : connections())
        if (c.name == name)
            return &c;
    return nullptr;
}

std::vector<std::string> fake_options(const Connection& c, const std::string& bus_log,
                                      bool standard_portmapper) {
    std::vector<std::string> options{"--kind", c.fake_kind};
    if (c.fake_kind != "prologix-pty")
        options.insert(options.end(), {"--port", "0"});
    if (c.fake_kind.compare(0, 5, "vxi11") == 0 && !standard_portmapper)
        options.insert(options.end(), {"--portmapper-port", "0"});
    if (!bus_log.empty())
        options.insert(options.end(), {"--bus-log", bus_log});
    return options;
}

std::string bridge_settings(const Connection& c, const std::vector<std::string>& ready) {
    std::string board = "[board.0]\n";
    if (c.fake_kind == "vxi11-gateway" || c.fake_kind == "vxi11-instrument") {
        const std::string link = c.fake_kind == "vxi11-gateway" ? "gpib0,8" : "inst0";
        board += "resource = \"TCPIP0::127.0.0.1::" + link + "::INSTR\"\n";
        board += "portmapper_port = " + ready.at(1) + "\n";
    } else if (c.fake_kind == "prologix-tcp") {
        board += "resource = \"PROLOGIX::127.0.0.1:" + ready.at(0) + "\"\n";
    } else if (c.fake_kind == "prologix-pty") {
        board += "resource = \"PROLOGIX::" + ready.at(0) + "\"\n";
    } else {
        board += "resource = \"TCPIP0::127.0.0.1::" + ready.at(0) + "::SOCKET\"\n";
    }
    return board;
}

} // namespace bench
