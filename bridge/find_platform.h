// What --find needs of the platform: the machine's interfaces, datagram sockets on them, and the
// serial ports with what the system knows of each. Linux: getifaddrs, poll, /dev/serial/by-id
// and sysfs. Windows: GetAdaptersAddresses, winsock, the registry's and SetupAPI's COM ports.
#pragma once

#include "bridge/transport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bridge::find {

struct Interface {
    std::string name;
    std::uint32_t address = 0; // IPv4, host order
    std::uint32_t netmask = 0;
    std::uint32_t broadcast = 0; // 0: the interface has none (point-to-point)
    bool multicast = false;
};

// The IPv4 interfaces that are up, loopback left out; `why` says what failed when none could
// be listed.
std::vector<Interface> interfaces(std::string& why);

// A UDP socket bound to one interface's address; what it sends to the mDNS group leaves by that
// interface.
class Datagrams {
public:
    static std::unique_ptr<Datagrams> open(const Interface& on, std::string& why);
    virtual ~Datagrams() = default;
    virtual bool send(std::uint32_t to, int port, const std::string& bytes, std::string& why) = 0;
    // A datagram that has come, without waiting; false when none has.
    virtual bool receive(std::string& bytes, std::uint32_t& from) = 0;
};

// Until one of the sockets has a datagram, or the deadline.
void wait_any(const std::vector<Datagrams*>& sockets, Deadline deadline);

struct SerialPort {
    std::string name;        // what the resource names: /dev/serial/by-id/..., COM3
    std::string device;      // /dev/ttyUSB0; on Windows the system's device name
    std::string description; // "USB 0403:6001 FTDI FT232R USB UART", "USB Serial Device (COM3)"
    std::string not_asked;   // why the port is left alone: one the system knows not to be USB
};

std::vector<SerialPort> serial_ports();
#ifndef _WIN32
// The same from these folders, for the tests: the by-id links and the tty class of sysfs.
std::vector<SerialPort> serial_ports_in(const std::filesystem::path& by_id,
                                        const std::filesystem::path& sys_class_tty);
#endif

// A serial port opened for the "++ver" probe: raw, 115200 baud, 8 data bits, no flow control;
// its line settings as they were once it is closed. `busy` when another program has it.
struct ProbeOpen {
    std::unique_ptr<Stream> stream;
    bool busy = false;
    std::string why;
};
ProbeOpen open_for_probe(const std::string& port);

} // namespace bridge::find
