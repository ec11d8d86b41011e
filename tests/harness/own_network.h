// A network namespace of the process's own, with loopback alone, up: the fakes it starts never
// meet another service of the machine, and nothing it sends can leave loopback; every child
// inherits it. The shell's netns.sh makes the same and names it the same way.
#pragma once

#include <string>

namespace harness {

// Moves this process into a new network namespace, as root or where user namespaces are allowed
// (then as root inside one of its own); false, with the reason, if it cannot. From then on
// ORVANEL_OWN_NETWORK names it. Before any thread is started: a user namespace takes a process
// of one thread only.
bool enter_own_network(std::string& why);

// Whether this process runs in the namespace that ORVANEL_OWN_NETWORK names: one that
// enter_own_network or netns.sh made for it or for a parent.
bool in_own_network();

} // namespace harness
