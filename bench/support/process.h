// The platform's part of starting a child: each platform's process file defines these, and
// bench_support.cpp runs the children the same way on both.
#pragma once

#include "bench/support/bench_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A child running this executable again: its process and the read end of its output, as the
// platform's handles (a process id and a descriptor, or two HANDLEs).
struct Spawned {
    std::intptr_t process = -1;
    std::intptr_t out = -1;
};

// Starts the child; `start_ns`, where given, receives the moment just before it was spawned.
Spawned spawn(const std::vector<std::string>& args, long long* start_ns);
// Reads the child's whole output, waits for its end and reads its answer.
ChildResult collect(const Spawned& child);

} // namespace bench
