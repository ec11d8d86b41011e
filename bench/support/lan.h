// What the bridge's benchmarks share: a network namespace of their own, with loopback alone, and
// the five kinds of connection, each with the fake instrument it meets and the bridge's settings
// that reach that fake.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Moves this process into a network namespace of its own with only loopback, up, so that the
// fakes never meet another service and nothing sent can leave loopback; every child inherits
// it. As root, or where user namespaces are allowed. False, with the reason, if it cannot.
bool enter_own_network(std::string& why);
// For a child: whether it runs in the namespace its parent made (the parent names it in the
// environment). A child started any other way must not open a socket.
bool in_own_network();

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
