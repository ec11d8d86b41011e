// The measurement procedures: the connection around each click and the four operations.
#pragma once

#include "measure/window_port.h"

#include <cstdint>
#include <span>
#include <string>

// The analyzer's descriptor, written by each connection's open step.
extern int16_t instrument_ud;

// Length of the response buffer of a measurement procedure.
inline constexpr std::size_t response_length = 100;

using Operation = void (*)(WindowPort&);

// Opens the analyzer, runs the operation, takes the device and board 0 offline. A call made
// while another connection runs (from a status wait's event processing) does nothing.
void run_connection(WindowPort& window, Operation operation);
// Whether a connection is running now.
bool connection_running();

// The click handlers of the four buttons.
void Command1_Click(WindowPort& window);
void Command2_Click(WindowPort& window);
void Command3_Click(WindowPort& window);
void Command4_Click(WindowPort& window);

// Sends each command with its own write, in order.
void write_commands(std::span<const char16_t* const> commands);
// Reads one answer into a buffer of `length` characters filled with blanks before the read.
void read_response(std::u16string& buffer, std::size_t length);
// Reads one answer into the 100-character buffer and logs the whole buffer and CR LF.
void read_and_log(WindowPort& window, std::u16string& buffer);

void preset(WindowPort& window);
void spurious_table(WindowPort& window);
void harmonics(WindowPort& window);
void spurious_fix(WindowPort& window);
