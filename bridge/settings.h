// The bridge's settings file: one [board.N] table per board, each naming where the bus is in
// the resource form users know from VISA, or PROLOGIX::... for a "++" adapter.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bridge {

enum class Kind {
    vxi11,           // a LAN/GPIB gateway or an instrument's own VXI-11 server
    socket,          // an instrument's raw SCPI socket
    prologix_tcp,    // a "++" adapter on the LAN
    prologix_serial, // a "++" adapter on a serial port (USB)
};

struct Resource {
    Kind kind = Kind::vxi11;
    std::string host;     // TCP kinds
    int port = 0;         // socket and prologix_tcp
    std::string device;   // vxi11: the link name ("inst0", or "gpib0" for a gateway's bus)
    bool gateway = false; // vxi11: the link names an address on the gateway's bus ("gpib0,8")
    int address = -1;     // gateway: the address the resource names ("gpib0,5"), or -1
    std::string serial;   // prologix_serial: the device path or COM port
};

struct Board {
    int index = 0;
    Resource resource;
    std::string resource_text;
    int portmapper_port = 111;
    std::chrono::milliseconds connect_timeout{5000};
    // The instrument's address on the bus behind a gateway or adapter, named by the resource or
    // by `address = N`; -1: the address the program opens.
    int address = -1;
};

struct Settings {
    std::map<int, Board> boards;
    std::string failure_log;
};

// One line: "FILE:LINE: what is wrong; what would be right". Whatever of the file it quotes is
// shown escaped and cut short.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A resource string, or nothing with the reason.
std::optional<Resource> parse_resource(std::string_view text, std::string& why);

// The most a settings file may hold, as the simulator's scenarios are held to it: a larger file
// is something else named by mistake, and is not read.
inline constexpr std::size_t settings_size_limit = 1 << 20;

Settings parse_settings(std::string_view text, const std::string& file_name);
Settings load_settings(const std::filesystem::path& file);

// What a board maps to, for a person: "VXI-11 gateway 127.0.0.1, link gpib0,<address>".
std::string describe(const Board& board);
// The VXI-11 link name for a device at this address.
std::string link_name(const Resource& resource, int pad, int sad);

// Whether the resource reaches a bus with addresses on it: a gateway's or a "++" adapter's.
bool has_bus(const Resource& resource);
// The address the board's device is reached at, when the program opens `program_pad`.
int instrument_address(const Board& board, int program_pad);

} // namespace bridge
