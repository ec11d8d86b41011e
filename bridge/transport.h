// The platform seam: a byte stream over a TCP socket or a serial port, every wait bounded by
// the caller's deadline. Linux: non-blocking descriptors and poll. Windows: winsock with select,
// and COM ports with their own time-outs.
#pragma once

#include "driver_kit/frame.h"

#include <cstddef>
#include <memory>
#include <string>

namespace bridge {

using Clock = driver_kit::Clock;
using Deadline = Clock::time_point;

enum class Io { ok, timed_out, closed, failed };

class Stream {
public:
    virtual ~Stream() = default;
    // Every byte, or the reason why not.
    virtual Io write_all(const void* data, std::size_t size, Deadline deadline,
                         std::string& why) = 0;
    // Waits for a byte until the deadline, then takes what has come, at most `size` bytes.
    virtual Io read_some(void* data, std::size_t size, Deadline deadline, std::size_t& got,
                         std::string& why) = 0;
};

// Why a connection could not be made, for the check tool's advice.
enum class Failure {
    none,
    no_host,
    refused,
    unreachable,
    timed_out,
    permission,
    no_device,
    no_link, // the VXI-11 server has no device by that name
    not_answering,
    echoes, // every line sent comes back: an adapter or terminal server with its echo on
    other
};

struct Connection {
    std::unique_ptr<Stream> stream;
    Failure failure = Failure::none;
    std::string why;
    std::string peer; // a TCP connection's other side as numbers, such as "10.0.0.5"
};

Connection connect_tcp(const std::string& host, int port, Deadline deadline);
// Raw, 8 data bits, no parity, no flow control; the speed matters only to real serial lines.
Connection open_serial(const std::string& device, Deadline deadline);

// Milliseconds left until the deadline, rounded up, never negative.
long long milliseconds_left(Deadline deadline);

#ifdef _WIN32
// The system's words for an error code, and winsock started once for the process.
std::string system_error(unsigned long code);
bool start_winsock();
#else
// A stream over a non-blocking descriptor, which it closes: a socket's, or a serial port's.
std::unique_ptr<Stream> descriptor_stream(int fd, bool socket);
#endif

} // namespace bridge
