// The fake instruments of the tests: each in front of the simulated analyzer, on loopback.
#pragma once

#include "tests/support/fakes/bus.h"

#include <optional>
#include <string>

namespace fakes {

// How a fake misbehaves, for the tests of a bridge meeting a broken or hostile peer.
enum class Fault {
    none,
    refuse,             // every connection closed at once
    silent,             // connections accepted, never answered
    drop_mid_reply,     // the connection closed halfway through an answer
    vxi11_timeout,      // device_read: I/O timeout (15) after the call's io_timeout
    vxi11_io_error,     // device_read: I/O error (17)
    vxi11_invalid_link, // device_write and device_read: invalid link identifier (4)
    long_reply,         // an answer longer than the read's count
    adapter_read_limit, // every adapter read ends empty at the adapter's 3 s limit
    huge_fragment,      // device_read answered by an RPC fragment of 2 GiB
    wrong_xid,          // device_read answered with another transaction id only
    endless_reply,      // an answer that never ends
    flood,              // bytes sent unasked, without end, from the moment of connecting
    empty_fragments,    // device_read answered by empty RPC fragments without end, none the last
    junk_after_reply,   // device_read's reply record holds 60 KB more than its fields
    huge_answer,        // the first answer over 1 MiB long; every later one as usual
    echo,               // "++" adapter: every byte from the host sent back at once
    late_answer,        // "++" adapter: the first read after each data line ends empty
};

std::optional<Fault> parse_fault(const std::string& name);
// Whether the fault means anything for the kind of fake (a VXI-11 error code does not for a
// socket instrument).
bool fault_applies(Fault fault, const std::string& kind);
const char* fault_names();

// How a "++" adapter behaves, as the adapters on the market differ.
struct AdapterModes {
    enum class Family { other, prologix, ar488 };
    Family family = Family::other; // what "++ver" answers, and what writes its EEPROM
    bool deaf_after_open = false;  // restarts when opened (DTR), deaf for 1.5 s
    bool small_buffer = false;     // 64 bytes of input; drops what overflows while "++mode" runs
    bool no_end_mark = false;      // knows neither "++eot_enable" nor "++eot_char"
    bool device_mode = false;      // starts in device mode, as another program left it
};

// "prologix,deaf-after-open,...": the modes, or nothing with the reason in `why`.
std::optional<AdapterModes> parse_adapter_modes(const std::string& list, std::string& why);

struct Options {
    std::string kind;
    int port = -1; // -1: the kind's usual port
    int portmapper_port = 111;
    Fault fault = Fault::none;
    std::string bus_log;
    AdapterModes adapter;
    std::string adapter_log; // every line the adapter takes, and every write of its EEPROM
};

// Each starts its servers on threads of its own and prints its ready line; they serve until the
// process ends.
void start_vxi11(const Options& options, Bus& bus, bool gateway);
void start_prologix_tcp(const Options& options, Bus& bus);
void start_prologix_pty(const Options& options, Bus& bus);
void start_scpi(const Options& options, Bus& bus);

// The port mapper's answer to one RPC message, for a core channel at core_port; nothing for a
// message that is no call.
std::optional<std::string> answer_portmap(const std::string& message, int core_port);

// For refuse, silent and flood, which treat a connection alike whatever the protocol: true when
// the fault has dealt with the connection, which then closes.
bool misbehave_on_connect(int fd, Fault fault, const std::string& flood_chunk);
// Sends chunk after chunk until the peer goes away.
void send_without_end(int fd, const std::string& chunk);

// The process's one line that says the fake is ready: written and flushed at once.
void announce(const std::string& line);

} // namespace fakes
