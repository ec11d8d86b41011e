// orvanel-find-responder: the far side of a network test of the check tool's --find, run in a
// network namespace of the test's own that a veth pair joins to the finder's. A port mapper on
// UDP 111 of every address, which answers GETPORT for the VXI-11 core channel with the port of
// a relay to a fake instrument's core channel on loopback; an mDNS responder that announces the
// services it is given; and a capture of every packet that comes in on the veth. It logs what
// it was asked and where each datagram was addressed, one line each, tab-separated:
//
//   portmapper  FROM  TO  PROGRAM VERSION PROTOCOL
//   mdns        FROM  TO  QUESTION...
//   packet      PROTOCOL  FROM  TO  PORT
//
// It shares no code with the bridge, so that the two cannot share one misreading.
#include "tests/support/fakes/fakes.h"
#include "tests/support/fakes/net.h"
#include "tests/support/fakes/rpc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_packet.h>
#include <mutex>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char usage[] =
    "usage: orvanel-find-responder --log FILE [--address A.B.C.D] [--vxi11 CORE_PORT]\n"
    "  [--service TYPE=NAME=PORT]... [--srv-apart] [--capture INTERFACE]\n";

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "orvanel-find-responder: %s\n%s", why.c_str(), usage);
    std::exit(2);
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "orvanel-find-responder: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

struct Service {
    std::string type; // "_scpi-raw._tcp"
    std::string name; // "Bench analyzer"
    int port = 0;
};

struct Options {
    std::string log;
    in_addr address{};
    int core_port = 0; // the fake's core channel on loopback; 0: no port mapper
    std::vector<Service> services;
    bool srv_apart = false; // SRV and A only when asked for them
    std::string capture;
};

std::mutex log_lock;
std::FILE* log_file = nullptr;

void log_line(const std::string& line) {
    std::lock_guard<std::mutex> hold(log_lock);
    std::fprintf(log_file, "%s\n", line.c_str());
    std::fflush(log_file);
}

std::string text(in_addr a) {
    char out[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, out, sizeof out);
}

int udp_on_every_address(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        die("UDP port " + std::to_string(port));
    return fd;
}

// One datagram, with who sent it and the address it was sent to.
struct Datagram {
    std::string bytes;
    sockaddr_in from{};
    in_addr to{};
};

Datagram receive(int fd) {
    Datagram d;
    char buffer[9000];
    char control[256];
    iovec io{buffer, sizeof buffer};
    msghdr m{};
    m.msg_name = &d.from;
    m.msg_namelen = sizeof d.from;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &m, 0);
    if (n < 0)
        return d;
    d.bytes.assign(buffer, static_cast<std::size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            d.to = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
    return d;
}

void reply(int fd, const std::string& bytes, const sockaddr_in& to) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The fake's core channel on loopback, reached from the veth through this relay.
int relay_to(int core_port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0)
        die("the relay's listener");
    std::thread([listener, core_port] {
        fakes::accept_forever(listener, [core_port](int client) {
            const int core = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(core_port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(core, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                close(core);
                return;
            }
            auto pump = [](int from, int into) {
                char buffer[4096];
                ssize_t n;
                while ((n = read(from, buffer, sizeof buffer)) > 0 &&
                       fakes::write_all(into, buffer, static_cast<std::size_t>(n))) {
                }
                shutdown(into, SHUT_WR);
            };
            std::thread back(pump, core, client);
            pump(client, core);
            back.join();
            close(core);
        });
    }).detach();
    return fakes::local_port(listener);
}

// The same port mapper over TCP, as a VXI-11 client asks it before it connects.
void serve_portmapper_tcp(int core_port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(111);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0)
        die("TCP port 111");
    std::thread([listener, core_port] {
        fakes::accept_forever(listener, [core_port](int fd) {
            while (auto message = fakes::read_record(fd, 1 << 16)) {
                auto answer = fakes::answer_portmap(*message, core_port);
                if (!answer || !fakes::write_all(fd, fakes::record(*answer)))
                    return;
            }
        });
    }).detach();
}

void serve_portmapper(int fd, int core_port) {
    for (;;) {
        const Datagram d = receive(fd);
        std::string asked = "?";
        if (auto call = fakes::parse_call(d.bytes)) {
            fakes::XdrReader args(d.bytes, call->args);
            const std::uint32_t program = args.u32(), version = args.u32(), protocol = args.u32();
            if (call->procedure == 3 && args.ok())
                asked = std::to_string(program) + "\t" + std::to_string(version) + "\t" +
                        std::to_string(protocol);
        }
        log_line("portmapper\t" + text(d.from.sin_addr) + "\t" + text(d.to) + "\t" + asked);
        if (auto answer = fakes::answer_portmap(d.bytes, core_port))
            reply(fd, *answer, d.from);
    }
}

// DNS names and records, written plainly, without compression.
std::string name(const std::string& dotted) {
    std::string out;
    std::size_t start = 0;
    while (start <= dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        if (dot > start) {
            out += static_cast<char>(dot - start);
            out += dotted.substr(start, dot - start);
        }
        start = dot + 1;
    }
    return out + '\0';
}

std::string u16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string record(const std::string& owner, unsigned type, const std::string& data) {
    return owner + u16(type) + u16(1) + u16(0) + u16(120) +
           u16(static_cast<unsigned>(data.size())) + data;
}

// The name at `at` as dotted text, lower case, following compression pointers (each to an
// earlier place); `at` moves past it. Empty when it is no name.
std::string name_at(const std::string& m, std::size_t& at) {
    std::string out;
    std::size_t p = at;
    bool jumped = false;
    for (;;) {
        if (p >= m.size())
            return {};
        const auto size = static_cast<unsigned char>(m[p]);
        if (size == 0)
            break;
        if ((size & 0xC0) == 0xC0) {
            if (p + 1 >= m.size())
                return {};
            const std::size_t target = ((size & 0x3F) << 8) | static_cast<unsigned char>(m[p + 1]);
            if (target >= p)
                return {};
            if (!jumped)
                at = p + 2;
            jumped = true;
            p = target;
            continue;
        }
        if (size >= 64 || p + 1 + size > m.size())
            return {};
        for (char c : m.substr(p + 1, size))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out += '.';
        p += 1 + size;
    }
    if (!jumped)
        at = p + 1;
    if (!out.empty())
        out.pop_back();
    return out;
}

// The question at `at`: its name, and its type; `at` moves past it.
std::string question_at(const std::string& m, std::size_t& at, unsigned& type) {
    std::string out = name_at(m, at);
    if (out.empty() || at + 4 > m.size())
        return {};
    type = (static_cast<unsigned char>(m[at]) << 8) | static_cast<unsigned char>(m[at + 1]);
    at += 4;
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int mdns_socket(const Options& options) {
    const int fd = udp_on_every_address(5353);
    ip_mreq join{};
    inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
    join.imr_interface = options.address;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
        die("joining the mDNS group");
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &options.address, sizeof options.address);
    return fd;
}

void serve_mdns(int fd, const Options& options) {
    in_addr group{};
    inet_pton(AF_INET, "224.0.0.251", &group);
    const std::string host = "responder.local";
    const std::string a_record =
        record(name(host), 1, std::string(reinterpret_cast<const char*>(&options.address), 4));
    for (;;) {
        const Datagram d = receive(fd);
        const std::string& m = d.bytes;
        if (m.size() < 12 || (m[2] & 0x80))
            continue; // an answer, not a question
        const unsigned count =
            (static_cast<unsigned char>(m[4]) << 8) | static_cast<unsigned char>(m[5]);
        std::string line = "mdns\t" + text(d.from.sin_addr) + ":" +
                           std::to_string(ntohs(d.from.sin_port)) + "\t" + text(d.to);
        std::string questions, answers, additionals;
        unsigned answer_count = 0, additional_count = 0;
        std::size_t at = 12;
        for (unsigned i = 0; i < count; ++i) {
            unsigned type = 0;
            const std::string asked = question_at(m, at, type);
            if (asked.empty())
                break;
            questions += name(asked) + u16(type) + u16(1);
            line += "\t" + asked + "/" + std::to_string(type);
            if (type == 1 && asked == host) {
                answers += a_record;
                ++answer_count;
            }
            for (const Service& s : options.services) {
                const std::string type_name = s.type + ".local";
                const std::string instance = s.name + "." + type_name;
                const std::string srv =
                    record(name(instance), 33,
                           u16(0) + u16(0) + u16(static_cast<unsigned>(s.port)) + name(host));
                const std::string txt = record(name(instance), 16, std::string(1, '\0'));
                if (type == 12 && asked == lower(type_name)) {
                    answers += record(name(type_name), 12, name(instance));
                    ++answer_count;
                    if (!options.srv_apart) {
                        additionals += srv + txt + a_record;
                        additional_count += 3;
                    }
                } else if ((type == 33 || type == 16) && asked == lower(instance)) {
                    answers += type == 33 ? srv : txt;
                    ++answer_count;
                    if (type == 33) {
                        additionals += a_record;
                        ++additional_count;
                    }
                }
            }
        }
        log_line(line);
        if (!answer_count)
            continue;
        // A query from another port than 5353 is answered to it alone, with its id and
        // questions; one from 5353 to the group.
        const bool legacy = ntohs(d.from.sin_port) != 5353;
        std::string out = (legacy ? m.substr(0, 2) : u16(0)) + u16(0x8400) +
                          u16(legacy ? count : 0) + u16(answer_count) + u16(0) +
                          u16(additional_count) + (legacy ? questions : "") + answers + additionals;
        sockaddr_in to = d.from;
        if (!legacy) {
            to.sin_addr = group;
            to.sin_port = htons(5353);
        }
        reply(fd, out, to);
    }
}

int capture_socket(const std::string& interface) {
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        die("a packet socket");
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    if (!at.sll_ifindex || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        die("capturing on " + interface);
    return fd;
}

// Every packet that comes in on the interface, as the finder's side sent it.
void capture(int fd) {
    for (;;) {
        unsigned char packet[2048];
        sockaddr_ll from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 20 || from.sll_pkttype == PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP))
            continue;
        ip header;
        std::memcpy(&header, packet, sizeof header);
        const std::size_t length = static_cast<std::size_t>(header.ip_hl) * 4;
        int port = 0;
        if ((header.ip_p == IPPROTO_UDP || header.ip_p == IPPROTO_TCP) &&
            static_cast<std::size_t>(n) >= length + 4)
            port = (packet[length + 2] << 8) | packet[length + 3];
        log_line("packet\t" + std::to_string(header.ip_p) + "\t" + text(header.ip_src) + "\t" +
                 text(header.ip_dst) + "\t" + std::to_string(port));
    }
}

Options read_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--srv-apart") {
            o.srv_apart = true;
            continue;
        }
        if (i + 1 >= argc)
            refuse(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--log") {
            o.log = value;
        } else if (option == "--address") {
            if (inet_pton(AF_INET, value.c_str(), &o.address) != 1)
                refuse("'" + value + "' is no IPv4 address");
        } else if (option == "--vxi11") {
            o.core_port = std::atoi(value.c_str());
        } else if (option == "--service") {
            const auto first = value.find('='), second = value.rfind('=');
            if (first == std::string::npos || first == second)
                refuse("a service is TYPE=NAME=PORT");
            o.services.push_back({value.substr(0, first),
                                  value.substr(first + 1, second - first - 1),
                                  std::atoi(value.c_str() + second + 1)});
        } else if (option == "--capture") {
            o.capture = value;
        } else {
            refuse("unknown option " + option);
        }
    }
    if (o.log.empty())
        refuse("--log is needed");
    if (!o.services.empty() && o.address.s_addr == 0)
        refuse("--service needs --address, the address its A record names");
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = read_options(argc, argv);
    log_file = std::fopen(options.log.c_str(), "a");
    if (!log_file)
        die(options.log);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Every socket is there before the ready line.
    if (options.core_port) {
        const int fd = udp_on_every_address(111);
        const int relay = relay_to(options.core_port);
        serve_portmapper_tcp(relay);
        std::thread([fd, relay] { serve_portmapper(fd, relay); }).detach();
    }
    if (!options.services.empty()) {
        const int fd = mdns_socket(options);
        std::thread([fd, &options] { serve_mdns(fd, options); }).detach();
    }
    if (!options.capture.empty()) {
        const int fd = capture_socket(options.capture);
        std::thread([fd] { capture(fd); }).detach();
    }
    fakes::announce("ready");
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
