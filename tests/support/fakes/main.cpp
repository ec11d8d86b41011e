// orvanel-fake-instrument: one fake instrument on loopback, in front of the simulated analyzer,
// until SIGTERM. Its first line on stdout says it is ready: the port it serves (for the VXI-11
// kinds the core channel's port, then the port mapper's), or the pseudo-terminal's path.
#include "tests/support/fakes/bus.h"
#include "tests/support/fakes/fakes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char usage[] =
    "usage: orvanel-fake-instrument --kind vxi11-gateway|vxi11-instrument|prologix-tcp|"
    "prologix-pty|scpi [--port N] [--portmapper-port N] [--fault NAME] [--bus-log FILE]\n"
    "       [--adapter MODE,...] [--adapter-log FILE] (the \"++\" adapters)\n";

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "orvanel-fake-instrument: %s\n%s", why.c_str(), usage);
    std::exit(2);
}

int port_number(const std::string& text) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < 0 || value > 65535)
        refuse("'" + text + "' is no port number (0 to 65535)");
    return static_cast<int>(value);
}

// Whether an option of the "++" adapter's own was given.
bool adapter_options = false;

fakes::Options read_options(int argc, char** argv) {
    fakes::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            refuse(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--kind") {
            options.kind = value;
        } else if (option == "--port") {
            options.port = port_number(value);
        } else if (option == "--portmapper-port") {
            options.portmapper_port = port_number(value);
        } else if (option == "--fault") {
            std::optional<fakes::Fault> fault = fakes::parse_fault(value);
            if (!fault)
                refuse("unknown fault '" + value + "' (known: " + fakes::fault_names() + ")");
            options.fault = *fault;
        } else if (option == "--bus-log") {
            options.bus_log = value;
        } else if (option == "--adapter") {
            std::string why;
            std::optional<fakes::AdapterModes> modes = fakes::parse_adapter_modes(value, why);
            if (!modes)
                refuse(why);
            options.adapter = *modes;
            adapter_options = true;
        } else if (option == "--adapter-log") {
            options.adapter_log = value;
            adapter_options = true;
        } else {
            refuse("unknown option " + option);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    fakes::Options options = read_options(argc, argv);
    // Every thread inherits the mask: the signals come to sigwait below alone.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (!fakes::fault_applies(options.fault, options.kind))
        refuse("that fault means nothing to --kind " + options.kind);
    if (adapter_options && options.kind.rfind("prologix-", 0) != 0)
        refuse("--adapter and --adapter-log are for the \"++\" adapter kinds only");
    static fakes::Bus bus(options.bus_log);
    if (options.kind == "vxi11-gateway" || options.kind == "vxi11-instrument")
        fakes::start_vxi11(options, bus, options.kind == "vxi11-gateway");
    else if (options.kind == "prologix-tcp")
        fakes::start_prologix_tcp(options, bus);
    else if (options.kind == "prologix-pty")
        fakes::start_prologix_pty(options, bus);
    else if (options.kind == "scpi")
        fakes::start_scpi(options, bus);
    else
        refuse(options.kind.empty() ? "--kind is missing" : "unknown kind '" + options.kind + "'");

    int signal = 0;
    sigwait(&stop, &signal);
    // Connections may be mid-call: end here, the bus log is flushed line by line.
    std::fflush(stdout);
    _exit(0);
}
