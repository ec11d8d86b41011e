// Waiting on the analyzer's IEEE 488.2 status byte.
#pragma once

#include "measure/window_port.h"

#include <cstdint>

// Outcomes of wait_status.
inline constexpr int16_t wait_event = 0;
inline constexpr int16_t wait_error = 1;
inline constexpr int16_t wait_timed_out = 2;

// Polls "*STB?" every 10 ms, processing window events, until bit 5 or 7 shows or the timeout
// passes; with bit 5 it asks "*ESR?" whether a device-dependent or execution error came.
int16_t wait_status(WindowPort& window, int32_t timeout_seconds);
// Clears the status, arms the operation-end event and waits up to 10 s for it.
void wait_operation(WindowPort& window);
