#include "bridge/find_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace bridge::find {

namespace fs = std::filesystem;

namespace {

std::uint32_t ipv4(const sockaddr* a) {
    if (!a || a->sa_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
}

sockaddr_in socket_address(std::uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

class UdpSocket : public Datagrams {
public:
    explicit UdpSocket(int fd) : m_fd(fd) {}
    ~UdpSocket() override { ::close(m_fd); }
    int fd() const { return m_fd; }

    bool send(std::uint32_t to, int port, const std::string& bytes, std::string& why) override {
        const sockaddr_in a = socket_address(to, port);
        if (::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                     sizeof a) == static_cast<ssize_t>(bytes.size()))
            return true;
        why = std::strerror(errno);
        return false;
    }

    bool receive(std::string& bytes, std::uint32_t& from) override {
        char buffer[9000];
        sockaddr_in a{};
        socklen_t size = sizeof a;
        for (;;) {
            const ssize_t n =
                ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &size);
            if (n >= 0) {
                bytes.assign(buffer, static_cast<std::size_t>(n));
                from = ntohl(a.sin_addr.s_addr);
                return true;
            }
            // An ICMP error for an earlier datagram says nothing to wait for.
            if (errno != EINTR && errno != ECONNREFUSED)
                return false;
        }
    }

private:
    int m_fd;
};

std::string read_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// "USB 0403:6001 FTDI FT232R USB UART", from the USB device above the tty in sysfs.
std::string usb_description(const fs::path& sys_class_tty, const std::string& tty) {
    std::error_code error;
    fs::path at = fs::canonical(sys_class_tty / tty / "device", error);
    for (int up = 0; !error && up < 6 && at.has_relative_path(); ++up, at = at.parent_path()) {
        if (!fs::exists(at / "idVendor", error) || !fs::exists(at / "idProduct", error))
            continue;
        std::string out = "USB " + read_line(at / "idVendor") + ":" + read_line(at / "idProduct");
        for (const char* text : {"manufacturer", "product"}) {
            const std::string value = read_line(at / text);
            if (!value.empty())
                out += " " + value;
        }
        return out;
    }
    return {};
}

} // namespace

std::vector<Interface> interfaces(std::string& why) {
    std::vector<Interface> out;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
        why = std::string("the network interfaces cannot be listed: ") + std::strerror(errno);
        return out;
    }
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        Interface f;
        f.name = i->ifa_name;
        f.address = ipv4(i->ifa_addr);
        f.netmask = ipv4(i->ifa_netmask);
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            f.broadcast = ipv4(i->ifa_broadaddr);
        f.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
        out.push_back(f);
    }
    ::freeifaddrs(all);
    return out;
}

std::unique_ptr<Datagrams> Datagrams::open(const Interface& on, std::string& why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    auto socket = std::make_unique<UdpSocket>(fd);
    const int one = 1;
    const unsigned char ttl = 255; // mDNS's own: a responder ignores a query with less
    const in_addr group_interface{htonl(on.address)};
    const sockaddr_in self = socket_address(on.address, 0);
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &group_interface, sizeof group_interface) !=
            0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    return socket;
}

void wait_any(const std::vector<Datagrams*>& sockets, Deadline deadline) {
    std::vector<pollfd> fds;
    for (Datagrams* s : sockets)
        fds.push_back({static_cast<UdpSocket*>(s)->fd(), POLLIN, 0});
    const long long left = milliseconds_left(deadline);
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1 << 30)));
}

std::vector<SerialPort> serial_ports_in(const fs::path& by_id, const fs::path& sys_class_tty) {
    std::vector<SerialPort> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(by_id, error)) {
        const fs::path device = fs::canonical(entry.path(), error);
        if (error)
            continue;
        out.push_back({entry.path().string(),
                       device.string(),
                       usb_description(sys_class_tty, device.filename().string()),
                       {}});
    }
    std::sort(out.begin(), out.end(),
              [](const SerialPort& a, const SerialPort& b) { return a.name < b.name; });
    return out;
}

std::vector<SerialPort> serial_ports() {
    return serial_ports_in("/dev/serial/by-id", "/sys/class/tty");
}

namespace {

// The port's stream, its line settings put back (and its lock let go) when closed.
class ProbeStream : public Stream {
public:
    ProbeStream(int fd, const termios& saved)
        : m_stream(descriptor_stream(fd, false)), m_fd(fd), m_saved(saved) {}
    ~ProbeStream() override { ::tcsetattr(m_fd, TCSANOW, &m_saved); }

    Io write_all(const void* data, std::size_t size, Deadline deadline, std::string& why) override {
        return m_stream->write_all(data, size, deadline, why);
    }
    Io read_some(void* data, std::size_t size, Deadline deadline, std::size_t& got,
                 std::string& why) override {
        return m_stream->read_some(data, size, deadline, got, why);
    }

private:
    std::unique_ptr<Stream> m_stream; // closes the descriptor after the settings are back
    int m_fd;
    termios m_saved;
};

// A terminal program such as minicom marks the port it has in a lock file of its name.
bool lock_file_for(const std::string& port) {
    std::error_code error;
    const std::string name = fs::canonical(port, error).filename().string();
    for (const char* folder : {"/run/lock", "/var/lock"})
        if (!error && fs::exists(fs::path(folder) / ("LCK.." + name), error))
            return true;
    return false;
}

} // namespace

ProbeOpen open_for_probe(const std::string& port) {
    ProbeOpen out;
    if (lock_file_for(port)) {
        out.busy = true;
        out.why = "another program has it open (its lock file is there)";
        return out;
    }
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.busy = errno == EBUSY;
        out.why = std::strerror(errno);
        return out;
    }
    // Another program's session on the port is not ours to write into.
    termios saved{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        out.busy = errno == EWOULDBLOCK;
        out.why = out.busy ? "another program has it open (and locked)" : std::strerror(errno);
        ::close(fd);
        return out;
    }
    if (::tcgetattr(fd, &saved) != 0) {
        out.why = std::string("not a serial port: ") + std::strerror(errno);
        ::close(fd);
        return out;
    }
    termios raw = saved;
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
    ::cfsetispeed(&raw, B115200);
    ::cfsetospeed(&raw, B115200);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        out.why = std::string("cannot set the port up: ") + std::strerror(errno);
        ::close(fd);
        return out;
    }
    out.stream = std::make_unique<ProbeStream>(fd, saved);
    return out;
}

} // namespace bridge::find
