// What every driver call reports, as a board's driver reports it: the bits of the status word,
// the error codes of a failed call, and how long a call may take by its descriptor's time-out
// code. For the drivers of ours and what stands in for one (the fuzzers' bus, the benchmark's
// analyzer, the fake instruments); the program never includes it.
#pragma once

#include <chrono>

namespace driver_kit {

// Bits of the status word.
inline constexpr int ERR = 0x8000;  // the call failed
inline constexpr int TIMO = 0x4000; // the I/O time-out ran out
inline constexpr int END = 0x2000;  // EOI came with the last byte, or the count was reached
inline constexpr int CMPL = 0x0100; // the I/O is complete

// Error codes of a failed call.
inline constexpr int EDVR = 0; // no such device, or a system error (the connection)
inline constexpr int ENOL = 2; // nobody listens
inline constexpr int EARG = 4; // an argument the function cannot take
inline constexpr int EABO = 6; // the I/O was stopped, by a time-out among others

// The time-out code 0: no limit, as a board's driver has none. A call then waits as long as its
// device takes; a year stands for that, so that a deadline is still a point in time.
inline constexpr std::chrono::microseconds no_limit = std::chrono::hours(24 * 365);

// How long a call with this time-out code may take: 1 is 10 us, 13 is 10 s, 17 is 1000 s, 0 is
// no limit; a code out of range counts as 13.
constexpr std::chrono::microseconds timeout_of(int code) {
    constexpr long long microseconds[] = {
        0,      10,     30,      100,     300,      1000,     3000,      10000,     30000,
        100000, 300000, 1000000, 3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};
    if (code == 0)
        return no_limit;
    if (code < 0 || code > 17)
        code = 13;
    return std::chrono::microseconds(microseconds[code]);
}

// The longest a call can take under a time-out code with a limit: code 17's 1000 s.
inline constexpr std::chrono::microseconds longest_limit = timeout_of(17);

} // namespace driver_kit
