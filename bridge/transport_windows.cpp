#include "bridge/transport.h"

#include "platform/system_error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <mutex>

namespace bridge {

namespace {

// select() on one socket until the deadline; false when the time ran out.
bool wait_for(SOCKET s, bool write, Deadline deadline) {
    for (;;) {
        const long long left = std::min<long long>(milliseconds_left(deadline), 1 << 30);
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval tv{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        const int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
        if (n != 0)
            return true;
        if (Clock::now() >= deadline)
            return false;
    }
}

class SocketStream : public Stream {
public:
    explicit SocketStream(SOCKET s) : m_s(s) {}
    ~SocketStream() override { ::closesocket(m_s); }

    Io write_all(const void* data, std::size_t size, Deadline deadline, std::string& why) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            const int n = ::send(m_s, p, chunk, 0);
            const int error = n > 0 ? 0 : WSAGetLastError();
            if (n > 0) {
                p += n;
                size -= static_cast<std::size_t>(n);
            } else if (error != WSAEWOULDBLOCK) {
                why = "sending failed: " + system_error(error);
                return Io::closed;
            }
            if (size == 0)
                break;
            // A peer that keeps taking a little at a time does not stretch the call.
            if (Clock::now() >= deadline) {
                why = "the other side took the bytes too slowly to finish within the time-out";
                return Io::timed_out;
            }
            if (n > 0)
                continue;
            if (!wait_for(m_s, true, deadline)) {
                why = "the other side took nothing within the time-out";
                return Io::timed_out;
            }
        }
        return Io::ok;
    }

    Io read_some(void* data, std::size_t size, Deadline deadline, std::size_t& got,
                 std::string& why) override {
        got = 0;
        for (;;) {
            const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            const int n = ::recv(m_s, static_cast<char*>(data), chunk, 0);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return Io::ok;
            }
            if (n == 0) {
                why = "the other side closed the connection";
                return Io::closed;
            }
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK) {
                why = "receiving failed: " + system_error(error);
                return Io::closed;
            }
            // Past the deadline, one look without waiting is all a read gets.
            if (Clock::now() >= deadline) {
                why = "no answer within the time-out";
                return Io::timed_out;
            }
            if (!wait_for(m_s, false, deadline)) {
                why = "no answer within the time-out";
                return Io::timed_out;
            }
        }
    }

private:
    SOCKET m_s;
};

// How long one read of a COM port waits before the loop looks again (at the port, too).
constexpr long long read_slice_ms = 20;

// A COM port: each call sets the port's time-outs to what is left of its deadline.
class SerialStream : public Stream {
public:
    explicit SerialStream(HANDLE h) : m_h(h) {}
    ~SerialStream() override { CloseHandle(m_h); }

    Io write_all(const void* data, std::size_t size, Deadline deadline, std::string& why) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            COMMTIMEOUTS t{};
            t.WriteTotalTimeoutConstant = static_cast<DWORD>(
                std::clamp<long long>(milliseconds_left(deadline), 1, 0x7FFFFFFF));
            SetCommTimeouts(m_h, &t);
            DWORD n = 0;
            if (!WriteFile(m_h, p, static_cast<DWORD>(size), &n, nullptr)) {
                why = "writing to the serial port failed: " + system_error(GetLastError());
                return Io::closed;
            }
            p += n;
            size -= n;
            if (size > 0 && Clock::now() >= deadline) {
                why = "the serial port took nothing within the time-out";
                return Io::timed_out;
            }
        }
        return Io::ok;
    }

    // A port whose state cannot be read any more is gone: unplugged, or the adapter switched
    // off. Windows then fails the read itself; wine reads 0 bytes after each wait, for ever, or
    // fails the read when the port vanished between the look and the read.
    bool gone(std::string& why) {
        DWORD errors = 0;
        COMSTAT state{};
        if (ClearCommError(m_h, &errors, &state))
            return false;
        why = hung_up(GetLastError());
        return true;
    }

    static std::string hung_up(DWORD error) {
        return "the serial port hung up: the adapter was unplugged or switched off (" +
               system_error(error) + ")";
    }

    Io read_some(void* data, std::size_t size, Deadline deadline, std::size_t& got,
                 std::string& why) override {
        got = 0;
        for (;;) {
            if (gone(why))
                return Io::closed;
            // MAXDWORD, MAXDWORD, constant: back with the first byte, or at the constant. Wine
            // waits out the constant even when a byte has come, so the constant is a short slice
            // and the loop reads again: an answer is then taken within the slice there too, and
            // a port that vanishes meanwhile is seen at once.
            COMMTIMEOUTS t{};
            t.ReadIntervalTimeout = MAXDWORD;
            t.ReadTotalTimeoutMultiplier = MAXDWORD;
            t.ReadTotalTimeoutConstant = static_cast<DWORD>(
                std::clamp<long long>(milliseconds_left(deadline), 1, read_slice_ms));
            SetCommTimeouts(m_h, &t);
            DWORD n = 0;
            if (!ReadFile(m_h, data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &n,
                          nullptr)) {
                // An open port whose read fails has gone away, whichever error says it.
                why = hung_up(GetLastError());
                return Io::closed;
            }
            if (n > 0) {
                got = n;
                return Io::ok;
            }
            if (Clock::now() >= deadline) {
                why = "no answer within the time-out";
                return Io::timed_out;
            }
        }
    }

private:
    HANDLE m_h;
};

Failure failure_of(int error) {
    switch (error) {
    case WSAECONNREFUSED: return Failure::refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: return Failure::unreachable;
    case WSAETIMEDOUT: return Failure::timed_out;
    case WSAEACCES: return Failure::permission;
    default: return Failure::other;
    }
}

Connection connect_one(const addrinfo& a, Deadline deadline) {
    Connection c;
    SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) {
        c.failure = Failure::other;
        c.why = "no socket: " + system_error(WSAGetLastError());
        return c;
    }
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    int error = 0;
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            error = 0;
            if (!wait_for(s, true, deadline)) {
                ::closesocket(s);
                c.failure = Failure::timed_out;
                c.why = "no connection within the connect time-out";
                return c;
            }
            int size = sizeof error;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        }
    }
    if (error != 0) {
        ::closesocket(s);
        c.failure = failure_of(error);
        c.why = system_error(error);
        return c;
    }
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    c.stream = std::make_unique<SocketStream>(s);
    char peer[NI_MAXHOST] = "";
    if (::getnameinfo(a.ai_addr, static_cast<socklen_t>(a.ai_addrlen), peer, sizeof peer, nullptr,
                      0, NI_NUMERICHOST) == 0)
        c.peer = peer;
    return c;
}

} // namespace

std::string system_error(unsigned long code) { return platform::error_text(code); }

bool start_winsock() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
}

long long milliseconds_left(Deadline deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

Connection connect_tcp(const std::string& host, int port, Deadline deadline) {
    Connection c;
    if (!start_winsock()) {
        c.failure = Failure::other;
        c.why = "Windows sockets could not be started";
        return c;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
        c.failure = Failure::no_host;
        c.why = "the host " + host + " is unknown: " + system_error(status);
        return c;
    }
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
    // COM10 and above exist only under the device namespace's name.
    const std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        c.failure = error == ERROR_ACCESS_DENIED ? Failure::permission : Failure::no_device;
        c.why = "cannot open " + device + ": " + system_error(error);
        return c;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // DTR on while the port is open: adapters with USB of their own send only while it is. The
    // port raises it at every open and drops it at the last close, and Windows has no setting
    // that keeps it up, so an adapter that restarts on DTR does so at every click; the set-up
    // waits until it answers.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    SetCommState(h, &dcb);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    c.stream = std::make_unique<SerialStream>(h);
    return c;
}

} // namespace bridge
