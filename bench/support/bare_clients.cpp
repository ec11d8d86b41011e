/*
 * Plain clients that send one query and return its answer over VXI-11, a "++" adapter or a
 * line-based socket, as a yardstick without the bridge. bare_client picks the kind and hands it a
 * connected descriptor or a port; the constructors do any set-up, so trip can be called straight
 * away. Every byte passes through Wire, which keeps what it read too early for the next request.
 * Each trip finishes its exchange before returning, and wire or protocol errors end it with
 * std::runtime_error.
 */
#include "bench/support/bare_clients.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

namespace {

// ---- the bare client's wire: one descriptor, every wait bounded

class Wire {
public:
    // Takes over the descriptor and closes it on destruction; copying is deleted because two
    // owners would close it twice.
    explicit Wire(int fd) : m_fd(fd) {}
    ~Wire() { close(m_fd); }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    void send(const std::string& bytes) {
        // write may accept only part of the bytes, so the loop resumes at done until all are
        // handed over.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error(std::string("bare client: write: ") +
                                         std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }
    // Exactly `size` bytes.
    std::string take(std::size_t size) {
        while (m_held.size() < size)
            fill();
        // Anything beyond size stays in m_held: when a record mark and its body arrive in one
        // read, the next take finds the body there.
        std::string out = m_held.substr(0, size);
        m_held.erase(0, size);
        return out;
    }
    // Up to and including the first `end` byte.
    std::string take_through(char end) {
        std::size_t at;
        while ((at = m_held.find(end)) == std::string::npos)
            fill();
        std::string out = m_held.substr(0, at + 1);
        m_held.erase(0, at + 1);
        return out;
    }

private:
    void fill() {
        pollfd p{m_fd, POLLIN, 0};
        // The limit covers one wait for more bytes, not the whole answer; it starts anew with each
        // fill.
        if (poll(&p, 1, 10000) <= 0)
            throw std::runtime_error("bare client: no answer within 10 s");
        char buffer[4096];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        // Returning with nothing added is fine, since both callers loop until m_held has what they
        // need.
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0)
            throw std::runtime_error("bare client: the connection ended");
        m_held.append(buffer, static_cast<std::size_t>(n));
    }

    int m_fd;
    std::string m_held;
};

// A TCP connection to 127.0.0.1, without delay as the bridge sets it.
int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        throw std::runtime_error("bare client: cannot connect to 127.0.0.1 port " +
                                 std::to_string(port) + ": " + std::strerror(errno));
    const int one = 1;
    // Small writes go out at once instead of waiting for earlier ones to be acknowledged; the
    // adapter client sends two in a row per trip.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The serial port as the bridge sets it: raw, 115200 baud.
int open_terminal(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0)
        throw std::runtime_error("bare client: cannot open " + path);
    // Raw mode stops echo, line editing and byte translation, which would otherwise alter answers
    // or hold them back.
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// ---- VXI-11: ONC RPC calls with record marking, as the bridge makes them

void put32(std::string& out, std::uint32_t v) {
    // Most significant byte first, as XDR wants it: 0x0607AF goes out as 00 06 07 AF.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(v >> shift);
}

// Reads one big-endian word and moves at past it, so successive calls walk through a reply in
// field order.
std::uint32_t get32(const std::string& in, std::size_t& at) {
    if (in.size() < at + 4)
        throw std::runtime_error("bare client: an RPC reply cut short");
    std::uint32_t v = 0;
    // Without the unsigned cast a byte such as 0xFF could be sign-extended and overwrite the
    // higher bytes already in v.
    for (int i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    at += 4;
    return v;
}

class RpcWire {
public:
    RpcWire(int fd, std::uint32_t program, std::uint32_t version)
        : m_wire(fd), m_program(program), m_version(version) {}

    // The call's results, after the accepted reply's header.
    std::string call(std::uint32_t procedure, const std::string& args) {
        std::string record;
        // The top bit marks the last fragment, the rest is its length without the mark itself. The
        // header below is ten words, 40 bytes; with 16 bytes of arguments the mark is 0x80000038.
        put32(record, 0x80000000u | static_cast<std::uint32_t>(40 + args.size()));
        put32(record, ++m_xid);
        put32(record, 0); // a call
        put32(record, 2); // RPC version 2
        put32(record, m_program);
        put32(record, m_version);
        put32(record, procedure);
        for (int i = 0; i < 4; ++i)
            put32(record, 0); // no credentials, no verifier
        m_wire.send(record + args);
        std::string reply;
        // A reply may come in several fragments; they are joined until one has the top bit set.
        for (bool last = false; !last;) {
            std::size_t at = 0;
            const std::uint32_t mark = get32(m_wire.take(4), at);
            last = (mark & 0x80000000u) != 0;
            reply += m_wire.take(mark & 0x7FFFFFFFu);
        }
        std::size_t at = 0;
        const std::uint32_t xid = get32(reply, at);
        const std::uint32_t type = get32(reply, at);
        const std::uint32_t state = get32(reply, at);
        get32(reply, at);                   // the verifier's flavour
        // The body is padded to whole words, so a length of 5 skips 8 bytes. This relies on the
        // right side being evaluated first, so that get32 has already moved at past the length.
        at += (get32(reply, at) + 3) & ~3u; // and its body
        const std::uint32_t accepted = get32(reply, at);
        // One call is outstanding at a time, so a different xid is an error rather than a reply to
        // skip.
        if (xid != m_xid || type != 1 || state != 0 || accepted != 0)
            throw std::runtime_error("bare client: the RPC call was not accepted");
        return reply.substr(at);
    }

private:
    Wire m_wire;
    std::uint32_t m_program;
    std::uint32_t m_version;
    std::uint32_t m_xid = 0x10000;
};

class BareVxi11 : public BareClient {
public:
    BareVxi11(int mapper_port, const std::string& link_name) {
        std::string args;
        for (std::uint32_t v : {0x0607AFu, 1u, 6u, 0u})
            put32(args, v);
        // Asks the port mapper for the TCP port of the VXI-11 core program; this temporary
        // connection closes at the end of the statement.
        const std::string port_reply =
            RpcWire(connect_loopback(mapper_port), 100000, 2).call(3, args);
        std::size_t at = 0;
        const int port = static_cast<int>(get32(port_reply, at));
        m_core = std::make_unique<RpcWire>(connect_loopback(port), 0x0607AF, 1);
        std::string link;
        put32(link, 0x4F52);
        put32(link, 0);
        put32(link, 0);
        put32(link, static_cast<std::uint32_t>(link_name.size()));
        link += link_name;
        // Zero bytes up to a multiple of four: "gpib0,8" has 7 characters and gets 1, "inst0" gets
        // 3. The outer % 4 keeps a name of 8 from getting 4.
        link.append((4 - link_name.size() % 4) % 4, '\0');
        const std::string created = m_core->call(10, link);
        at = 0;
        if (get32(created, at) != 0)
            throw std::runtime_error("bare client: create_link failed");
        m_link = get32(created, at);
    }

    std::string trip(const std::string& query, long count) override {
        // device_write with END, the I/O time-out the bridge gives a fresh 10 s call.
        std::string w;
        put32(w, m_link);
        // Below the 10 s that Wire waits, so the server can report its own time-out before the
        // client gives up.
        put32(w, 9500);
        put32(w, 0);
        put32(w, 0x08);
        put32(w, static_cast<std::uint32_t>(query.size()));
        w += query;
        w.append((4 - query.size() % 4) % 4, '\0');
        std::string reply = m_core->call(11, w);
        std::size_t at = 0;
        if (get32(reply, at) != 0)
            throw std::runtime_error("bare client: device_write failed");
        std::string answer;
        for (;;) {
            std::string r;
            put32(r, m_link);
            // Asks only for the room left: with a count of 100 and 60 bytes already read, the next
            // request is for 40.
            put32(r, static_cast<std::uint32_t>(count - static_cast<long>(answer.size())));
            put32(r, 9500);
            put32(r, 0);
            put32(r, 0);
            put32(r, 0);
            reply = m_core->call(12, r);
            at = 0;
            const std::uint32_t error = get32(reply, at);
            const std::uint32_t reason = get32(reply, at);
            const std::uint32_t size = get32(reply, at);
            // The size comes from the server, so it is checked against the bytes present before
            // they are taken; padding after the data is ignored.
            if (error != 0 || reply.size() < at + size)
                throw std::runtime_error("bare client: device_read failed");
            answer += reply.substr(at, size);
            // Bit 0x04 is END, the instrument's last byte; a full count also stops the loop,
            // leaving any remainder unread.
            if (reason & 0x04 || answer.size() >= static_cast<std::size_t>(count))
                return answer;
        }
    }

private:
    // Created only once the mapper has given the port; a pointer, because an RpcWire cannot be
    // copied into place.
    std::unique_ptr<RpcWire> m_core;
    std::uint32_t m_link = 0;
};

// ---- the "++" adapter: the bridge's set-up, then the data line and "++read eoi"

constexpr char adapter_mark = '\xFF';

class BareAdapter : public BareClient {
public:
    explicit BareAdapter(int fd) : m_wire(fd) {
        // The adapter is told to append byte 255 at the end of an answer. That must stay equal to
        // adapter_mark, or trip would wait for a mark that never comes. With auto off, each answer
        // needs its own "++read eoi".
        m_wire.send("++mode 1\n++addr 8\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 1\n"
                    "++eot_char 255\n++read_tmo_ms 3000\n");
    }
    std::string trip(const std::string& query, long count) override {
        // Written as it is: a query with a byte the adapter would need escaped is not one of ours.
        if (query.find_first_of("\r\n\x1B+") != std::string::npos)
            throw std::runtime_error("bare client: a query the adapter would need escaped");
        m_wire.send(query + "\n");
        m_wire.send("++read eoi\n");
        std::string answer = m_wire.take_through(adapter_mark);
        // The mark is the adapter's, not the instrument's, so it goes before the length is
        // compared with count.
        answer.pop_back();
        if (answer.size() > static_cast<std::size_t>(count))
            throw std::runtime_error("bare client: an answer longer than the read");
        return answer;
    }

private:
    Wire m_wire;
};

// ---- the SCPI socket: a line out, a line back

class BareSocket : public BareClient {
public:
    explicit BareSocket(int fd) : m_wire(fd) {}
    std::string trip(const std::string& query, long count) override {
        m_wire.send(query + "\n");
        // The newline ends the answer, stays in it and counts towards count: "0\n" needs a count
        // of at least 2. Answers must be a single line, as bytes after the first newline would be
        // held for the next trip.
        std::string answer = m_wire.take_through('\n');
        if (answer.size() > static_cast<std::size_t>(count))
            throw std::runtime_error("bare client: an answer longer than the read");
        return answer;
    }

private:
    Wire m_wire;
};

} // namespace

// ready holds the port or terminal path first; the VXI-11 kinds use its second entry, the mapper's
// port. A missing entry makes at throw, and a kind not named here gets the socket client.
std::unique_ptr<BareClient> bare_client(const Connection& c,
                                        const std::vector<std::string>& ready) {
    if (c.fake_kind == "vxi11-gateway")
        return std::make_unique<BareVxi11>(std::stoi(ready.at(1)), "gpib0,8");
    if (c.fake_kind == "vxi11-instrument")
        return std::make_unique<BareVxi11>(std::stoi(ready.at(1)), "inst0");
    if (c.fake_kind == "prologix-tcp")
        return std::make_unique<BareAdapter>(connect_loopback(std::stoi(ready.at(0))));
    if (c.fake_kind == "prologix-pty")
        return std::make_unique<BareAdapter>(open_terminal(ready.at(0)));
    return std::make_unique<BareSocket>(connect_loopback(std::stoi(ready.at(0))));
}

} // namespace bench
