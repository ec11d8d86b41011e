// The driver library's side of the bus: the six functions as a driver implements and exports
// them, their calling convention, and the status bits and error codes they report. For driver
// libraries only (the stand-in, the fuzzers' bus, the benchmark's analyzer); the program keeps
// its own view of these functions and never includes this header.
#pragma once

// The six functions and their calling convention, as every driver of ours exports them.
#include "driver_kit/exports.h"

namespace gpib_driver {

// Bits of the status word every bus function returns.
inline constexpr int ERR = 0x8000;  // the call failed
inline constexpr int TIMO = 0x4000; // the I/O timeout ran out
inline constexpr int END = 0x2000;  // EOI came with the last byte
inline constexpr int CMPL = 0x0100; // the I/O is complete

// Error codes of a failed call.
inline constexpr int EDVR = 0; // no such device (or a system error)
inline constexpr int ENOL = 2; // a write with nobody listening
inline constexpr int EARG = 4; // an argument the function cannot take
inline constexpr int EABO = 6; // the I/O was stopped, by a timeout among others

} // namespace gpib_driver
