// What the bridge's benchmarks share: a network namespace of their own, with loopback alone, and
// the five kinds of connection, each with the fake instrument it meets and the bridge's settings
// that reach that fake.
#pragma once

#include "tests/harness/own_network.h"

#include <string>
#include <vector>

namespace bench {

// A network namespace of the benchmark's own, as the tests make it; a child started any other
// way than in the namespace its parent made must not open a socket.
using harness::enter_own_network;
using harness::in_own_network;

struct Connection {
    std::string name;      // a word for the command line: "gateway", "pty", ...
    std::string label;     // for the results table
    std::string fake_kind; // orvanel-fake-instrument --kind
};

// VXI-11 gateway, VXI-11 instrument, "++" adapter over TCP and over a pseudo-terminal, SCPI
// socket.
const std::vector<Connection>& connections();
const Connection* find_connection(const std::string& name);

// The fake's options for a connection: any free port (and port mapper port, or the standard 111
// where a peer asks no other), a bus log if given.
std::vector<std::string> fake_options(const Connection& c, const std::string& bus_log = "",
                                      bool standard_portmapper = false);
// The bridge's settings file that reaches the fake, from the fake's ready line.
std::string bridge_settings(const Connection& c, const std::vector<std::string>& ready);

} // namespace bench
