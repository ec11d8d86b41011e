// orvanel-bridge-check --find: who answers on the machine's own network links and serial ports,
// each found thing given as the resource lines it may be written as. It sends only to the
// broadcast address of each interface and to the mDNS group, and writes to a serial port
// nothing but one "++ver".
#pragma once

#include "bridge/find_platform.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bridge::find {

// One line that --find offers: a resource and what it is.
struct Line {
    std::string resource;
    std::string note;
};

// One thing found, and the lines it may be written as (none when it cannot be used as it is).
struct Found {
    std::string heading;
    std::vector<Line> lines;
};

struct Report {
    std::vector<std::string> asked;    // where it asked, for the person
    std::vector<std::string> problems; // what it could not ask or list whole, and why
    std::vector<Found> found;
};

// How long each part may take; the network and the serial ports are asked at the same time.
struct Timing {
    std::chrono::milliseconds network{2500}; // answers are taken until then
    std::chrono::milliseconds resend{1000};  // the questions once more, for a datagram lost
    std::chrono::milliseconds settle{1500};  // a port that resets its adapter when opened
    std::chrono::milliseconds answer{1500};  // for the answer to "++ver"
};

// The text written to a serial port that may not be an adapter: nothing else is, ever.
inline constexpr char probe_text[] = "++ver\n";

Report search_network(const std::vector<Interface>& on, const Timing& timing);

struct Probe {
    enum class State { answered, silent, busy, failed } state = State::silent;
    std::string answer; // the adapter's version line
    std::string why;
};
Probe probe(const std::string& port, const Timing& timing);
std::vector<Found> search_serial(const std::vector<SerialPort>& ports, const Timing& timing);

// The report as a person reads it, every line numbered in order from 1; the lines offered.
std::vector<Line> print(const Report& report, std::FILE* out);

// The whole command: --find, and with `write` --find --write. Its exit status.
int run(bool write);

} // namespace bridge::find
