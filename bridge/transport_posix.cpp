#include "bridge/transport.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace bridge {

namespace {

std::string system_error(int code) { return std::strerror(code); }

// Waits for the descriptor until the deadline; false when the time ran out.
bool wait_for(int fd, short events, Deadline deadline, int& error, short* revents = nullptr) {
    for (;;) {
        const long long left = milliseconds_left(deadline);
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (revents)
            *revents = p.revents;
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR) {
            error = errno;
            return true;
        }
        // Interrupted or not, the deadline holds.
        if (Clock::now() >= deadline)
            return false;
    }
}

class FdStream : public Stream {
public:
    FdStream(int fd, bool socket) : m_fd(fd), m_socket(socket) {}
    ~FdStream() override { ::close(m_fd); }

    Io write_all(const void* data, std::size_t size, Deadline deadline, std::string& why) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n =
                m_socket ? ::send(m_fd, p, size, MSG_NOSIGNAL) : ::write(m_fd, p, size);
            const int failure = n < 0 ? errno : 0;
            if (n > 0) {
                p += n;
                size -= static_cast<std::size_t>(n);
            } else if (n < 0 && failure != EINTR && failure != EAGAIN && failure != EWOULDBLOCK) {
                why = "sending failed: " + system_error(failure);
                return failure == EPIPE || failure == ECONNRESET ? Io::closed : Io::failed;
            }
            if (size == 0)
                break;
            // A peer that keeps taking a little at a time does not stretch the call.
            if (Clock::now() >= deadline) {
                why = "the other side took the bytes too slowly to finish within the time-out";
                return Io::timed_out;
            }
            if (n > 0 || failure == EINTR)
                continue;
            int error = 0;
            if (!wait_for(m_fd, POLLOUT, deadline, error)) {
                why = "the other side took nothing within the time-out";
                return Io::timed_out;
            }
        }
        return Io::ok;
    }

    Io read_some(void* data, std::size_t size, Deadline deadline, std::size_t& got,
                 std::string& why) override {
        got = 0;
        bool hung_up = false;
        for (;;) {
            const ssize_t n = m_socket ? ::recv(m_fd, data, size, 0) : ::read(m_fd, data, size);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return Io::ok;
            }
            // A socket's 0 is its end. A serial port gives 0 when it has nothing yet, and also,
            // for ever, once it has hung up (unplugged): then the wait below reports the hang-up.
            if (n == 0 && (m_socket || hung_up)) {
                why = m_socket ? "the other side closed the connection"
                               : "the serial port hung up: the adapter was unplugged or switched "
                                 "off";
                return Io::closed;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                why = "receiving failed: " + system_error(errno);
                return errno == ECONNRESET || errno == EIO ? Io::closed : Io::failed;
            }
            // Past the deadline, one look without waiting is all a read gets.
            if (Clock::now() >= deadline) {
                why = "no answer within the time-out";
                return Io::timed_out;
            }
            int error = 0;
            short revents = 0;
            if (!wait_for(m_fd, POLLIN, deadline, error, &revents)) {
                why = "no answer within the time-out";
                return Io::timed_out;
            }
            hung_up = !m_socket && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
    }

private:
    int m_fd;
    bool m_socket;
};

Failure failure_of(int error) {
    switch (error) {
    case ECONNREFUSED: return Failure::refused;
    case ENETUNREACH:
    case EHOSTUNREACH: return Failure::unreachable;
    case ETIMEDOUT: return Failure::timed_out;
    case EACCES:
    case EPERM: return Failure::permission;
    case ENOENT:
    case ENODEV:
    case ENXIO: return Failure::no_device;
    default: return Failure::other;
    }
}

// One address, connected within the deadline or not at all.
Connection connect_one(const addrinfo& a, Deadline deadline) {
    Connection c;
    const int fd =
        ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        c.failure = failure_of(errno);
        c.why = "no socket: " + system_error(errno);
        return c;
    }
    int error = 0;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            error = 0;
            if (!wait_for(fd, POLLOUT, deadline, error)) {
                ::close(fd);
                c.failure = Failure::timed_out;
                c.why = "no connection within the connect time-out";
                return c;
            }
            socklen_t size = sizeof error;
            if (error == 0)
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        }
    }
    if (error != 0) {
        ::close(fd);
        c.failure = failure_of(error);
        c.why = system_error(error);
        return c;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c.stream = descriptor_stream(fd, true);
    char peer[NI_MAXHOST] = "";
    if (::getnameinfo(a.ai_addr, a.ai_addrlen, peer, sizeof peer, nullptr, 0, NI_NUMERICHOST) == 0)
        c.peer = peer;
    return c;
}

} // namespace

std::unique_ptr<Stream> descriptor_stream(int fd, bool socket) {
    return std::make_unique<FdStream>(fd, socket);
}

long long milliseconds_left(Deadline deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

Connection connect_tcp(const std::string& host, int port, Deadline deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status == EAI_BADFLAGS || (status != 0 && status != EAI_NONAME)) {
        hints.ai_flags = AI_NUMERICSERV; // loopback alone has no configured address family
        status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    }
    if (status != 0) {
        Connection c;
        c.failure = Failure::no_host;
        c.why = "the host " + host + " is unknown: " + ::gai_strerror(status);
        return c;
    }
    Connection c;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        c = connect_one(*a, deadline);
        if (c.stream || c.failure == Failure::timed_out)
            break;
    }
    ::freeaddrinfo(found);
    return c;
}

Connection open_serial(const std::string& device, Deadline) {
    Connection c;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        c.failure = failure_of(errno);
        c.why = "cannot open " + device + ": " + system_error(errno);
        return c;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        c.failure = Failure::no_device;
        c.why = device + " is not a serial port: " + system_error(errno);
        ::close(fd);
        return c;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // The open raised DTR, which restarts an adapter built on an Arduino; without HUPCL the close
    // leaves DTR up, so that the next click's open does not restart it again.
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | HUPCL);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        c.failure = Failure::other;
        c.why = "cannot set " + device + " up: " + system_error(errno);
        ::close(fd);
        return c;
    }
    ::tcflush(fd, TCIOFLUSH);
    c.stream = descriptor_stream(fd, false);
    return c;
}

} // namespace bridge
