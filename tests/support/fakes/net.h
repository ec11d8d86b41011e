// Loopback sockets for the fake instruments: every listener binds 127.0.0.1 only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace fakes {

// A TCP listener on 127.0.0.1 (port 0: any free port); exits the process with a message when the
// port cannot be had, since a fake that does not listen proves nothing.
int listen_tcp(int port);
// A UDP socket bound to 127.0.0.1.
int bind_udp(int port);
int local_port(int fd);

bool write_all(int fd, const void* data, std::size_t size);
bool write_all(int fd, const std::string& bytes);
// Exactly size bytes, or false when the peer closed or the connection broke.
bool read_exact(int fd, void* data, std::size_t size);

// Runs serve(fd) on a thread of its own for every connection the listener accepts, and closes
// the connection when serve returns; never returns.
void accept_forever(int listener, std::function<void(int fd)> serve);

void sleep_ms(long ms);

} // namespace fakes
