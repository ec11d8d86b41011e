#include "bench/support/peers.h"

#include <lxi.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>

namespace bench {

namespace {

constexpr int timeout_ms = 10000;
constexpr char adapter_mark = '\xFF';
const char* const adapter_setup = "++mode 1\n++addr 8\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 1\n"
                                  "++eot_char 255\n++read_tmo_ms 3000\n";

bool is_vxi11(const Connection& c) { return c.fake_kind.rfind("vxi11", 0) == 0; }

// This process's TCP connections over IPv4, by descriptor.
std::vector<int> tcp_connections() {
    std::vector<int> found;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return found;
    while (dirent* e = readdir(fds)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = std::atoi(e->d_name);
        int type = 0;
        socklen_t size = sizeof type;
        sockaddr_storage address{};
        socklen_t address_size = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0 &&
            address.ss_family == AF_INET)
            found.push_back(fd);
    }
    closedir(fds);
    return found;
}

class LxiClient : public LxiPeer {
public:
    LxiClient(const Connection& c, const std::vector<std::string>& ready, Writes writes)
        : m_adapter(c.fake_kind == "prologix-tcp"), m_vxi11(is_vxi11(c)), m_writes(writes) {
        static const bool initialised = lxi_init() == LXI_OK;
        if (!initialised)
            throw std::runtime_error("liblxi: lxi_init failed");
        const std::string name = c.fake_kind == "vxi11-gateway" ? "gpib0,8" : "inst0";
        const std::vector<int> before = tcp_connections();
        m_device = m_vxi11
                       ? lxi_connect("127.0.0.1", 0, name.c_str(), timeout_ms, VXI11)
                       : lxi_connect("127.0.0.1", std::stoi(ready.at(0)), nullptr, timeout_ms, RAW);
        if (m_device == LXI_ERROR)
            throw std::runtime_error("liblxi: cannot connect to the fake");
        // The connections it made: those it holds now that were not there before.
        m_nodelay = true;
        for (int fd : tcp_connections()) {
            int on = 0;
            socklen_t size = sizeof on;
            if (std::find(before.begin(), before.end(), fd) == before.end() &&
                getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0)
                m_nodelay = m_nodelay && on != 0;
        }
        if (m_adapter)
            send(adapter_setup);
    }
    ~LxiClient() override { lxi_disconnect(m_device); }
    bool nodelay() const override { return m_nodelay; }

    std::string trip(const std::string& query, long count) override {
        if (m_vxi11) {
            send(query);
            std::string answer(static_cast<std::size_t>(count), '\0');
            const int n = lxi_receive(m_device, answer.data(), static_cast<int>(count), timeout_ms);
            if (n < 0)
                throw std::runtime_error("liblxi: lxi_receive failed");
            answer.resize(static_cast<std::size_t>(n));
            return answer;
        }
        if (!m_adapter) {
            send(query + "\n");
            return take_through('\n', count);
        }
        if (m_writes == Writes::one) {
            send(query + "\n++read eoi\n");
        } else {
            send(query + "\n");
            send("++read eoi\n");
        }
        std::string answer = take_through(adapter_mark, count + 1);
        answer.pop_back();
        return answer;
    }

private:
    void send(const std::string& bytes) {
        if (lxi_send(m_device, bytes.data(), static_cast<int>(bytes.size()), timeout_ms) !=
            static_cast<int>(bytes.size()))
            throw std::runtime_error("liblxi: lxi_send failed");
    }
    // A raw socket's answer up to its end byte, however liblxi's receives cut it.
    std::string take_through(char end, long most) {
        std::size_t at;
        while ((at = m_held.find(end)) == std::string::npos) {
            if (m_held.size() > static_cast<std::size_t>(most))
                throw std::runtime_error("liblxi: an answer longer than the read");
            char buffer[4096];
            const int n = lxi_receive(m_device, buffer, sizeof buffer, timeout_ms);
            if (n <= 0)
                throw std::runtime_error("liblxi: lxi_receive failed");
            m_held.append(buffer, static_cast<std::size_t>(n));
        }
        std::string out = m_held.substr(0, at + 1);
        m_held.erase(0, at + 1);
        return out;
    }

    bool m_adapter;
    bool m_vxi11;
    Writes m_writes;
    int m_device = LXI_ERROR;
    bool m_nodelay = false;
    std::string m_held;
};

std::string pyvisa_resource(const Connection& c, const std::vector<std::string>& ready) {
    if (c.fake_kind == "vxi11-gateway")
        return "TCPIP0::127.0.0.1::gpib0,8::INSTR";
    if (c.fake_kind == "vxi11-instrument")
        return "TCPIP0::127.0.0.1::inst0::INSTR";
    return "TCPIP0::127.0.0.1::" + ready.at(0) + "::SOCKET";
}

std::string pyvisa_way(const Connection& c, Writes writes) {
    if (is_vxi11(c))
        return "instr";
    if (c.fake_kind == "prologix-tcp")
        return writes == Writes::one ? "adapter-one" : "adapter-two";
    return "socket";
}

} // namespace

bool lxi_speaks(const Connection& c) { return c.fake_kind != "prologix-pty"; }
bool pyvisa_speaks(const Connection& c) { return c.fake_kind != "prologix-pty"; }

std::unique_ptr<LxiPeer> lxi_client(const Connection& c, const std::vector<std::string>& ready,
                                    Writes writes) {
    if (!lxi_speaks(c))
        throw std::runtime_error("liblxi has no serial port");
    return std::make_unique<LxiClient>(c, ready, writes);
}

PyvisaPeer::PyvisaPeer(const Connection& c, const std::vector<std::string>& ready, Writes writes)
    : m_python(
          {"/usr/bin/python3", PYVISA_PEER, pyvisa_resource(c, ready), pyvisa_way(c, writes)}) {
    if (!pyvisa_speaks(c))
        throw std::runtime_error("pyvisa-py has no serial port here");
    std::istringstream ready_line(m_python.ask(""));
    std::string word;
    int nodelay = 0;
    ready_line >> word >> word >> nodelay;
    m_nodelay = nodelay != 0;
}

double PyvisaPeer::block(int trips, long count, const std::string& query, std::string& answer) {
    std::istringstream in(m_python.ask("block " + std::to_string(trips) + " " +
                                       std::to_string(count) + " " + query + "\n"));
    std::string key, hex;
    double seconds = 0;
    in >> key >> seconds >> key >> hex;
    answer.clear();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        answer += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return seconds;
}

PyvisaPeer::Loop PyvisaPeer::loop(double seconds, long count, const std::string& query) {
    std::istringstream in(m_python.ask("loop " + std::to_string(seconds) + " " +
                                       std::to_string(count) + " " + query + "\n"));
    std::string key;
    Loop l;
    in >> key >> l.trips >> key >> l.seconds >> key >> l.trip_us;
    return l;
}

} // namespace bench
