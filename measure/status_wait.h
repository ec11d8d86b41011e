// Waiting on the analyzer's IEEE 488.2 status byte.
#pragma once

#include "measure/window_port.h"

#include <cstdint>

// How a status wait ended; the values are those the measurement has always given them.
enum class WaitOutcome : int16_t {
    event = 0,     // bit 7, or bit 5 without an error in the event register
    error = 1,     // bit 5 with a device-dependent or execution error
    timed_out = 2, // neither bit within the timeout
};

// Polls "*STB?" every 10 ms, processing window events, until bit 5 or 7 shows or the timeout
// passes; with bit 5 it asks "*ESR?" whether a device-dependent or execution error came.
WaitOutcome wait_status(WindowPort& window, int32_t timeout_seconds);
// Clears the status, arms the operation-end event and waits up to 10 s for it.
void wait_operation(WindowPort& window);
