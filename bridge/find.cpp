#include "bridge/find.h"

#include "bridge/discovery.h"
#include "bridge/find_write.h"
#include "bridge/settings.h"

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace bridge::find {

namespace {

using discovery::dotted;
using discovery::printable;

std::string in_quotes(const std::string& text) { return "\"" + printable(text) + "\""; }

// A resource that goes into the settings file's quotes as it is, and that the bridge takes.
bool writable(const std::string& resource) {
    std::string why;
    return std::all_of(
               resource.begin(), resource.end(),
               [](unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }) &&
           parse_resource(resource, why).has_value();
}

std::string seconds(std::chrono::milliseconds time) {
    const long long tenths = (time.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

// A VXI-11 server, by its address: how it came to be known, and the names it announced with
// the services of each.
struct Vxi11Host {
    std::vector<std::string> how;
    std::vector<std::pair<std::string, std::vector<std::string>>> names;
};

struct Socket {
    std::unique_ptr<Datagrams> datagrams;
    const Interface* on = nullptr;
    bool mdns = false;
};

struct Heard {
    std::map<std::uint32_t, Vxi11Host> vxi11;
    std::vector<std::pair<discovery::Announcement, std::uint32_t>> announced; // with its host
    bool more = false; // answers past the most that are listed
};

// The most that are listed of each kind, and the most datagrams taken from a socket between two
// looks at the clock: a network that floods answers gets a list of use, ended on time.
constexpr std::size_t most_listed = 256;
constexpr int most_at_once = 64;

// Where an announcement's instance is: its address on the interface's own subnet, else its
// first, else the answer's sender.
std::uint32_t host_of(const discovery::Announcement& a, const Interface& on, std::uint32_t from) {
    for (std::uint32_t address : a.addresses)
        if ((address & on.netmask) == (on.address & on.netmask))
            return address;
    return a.addresses.empty() ? from : a.addresses.front();
}

void take(Heard& heard, const discovery::Announcement& a, std::uint32_t host) {
    for (auto& [known, at] : heard.announced) {
        if (known.service == a.service && known.instance_name.size() == a.instance_name.size() &&
            std::equal(known.instance_name.begin(), known.instance_name.end(),
                       a.instance_name.begin())) {
            if (!known.port && a.port) {
                known.port = a.port;
                at = host;
            }
            return;
        }
    }
    if (heard.announced.size() < most_listed)
        heard.announced.emplace_back(a, host);
    else
        heard.more = true;
}

std::vector<discovery::Question> first_questions() {
    std::vector<discovery::Question> out;
    for (const discovery::Service& s : discovery::services)
        out.push_back({discovery::name_of(s.name), discovery::type_ptr});
    return out;
}

// The questions once more, and for each SCPI socket announced without its port, its SRV record.
std::vector<discovery::Question> second_questions(const Heard& heard) {
    std::vector<discovery::Question> out = first_questions();
    for (const auto& [a, host] : heard.announced)
        if (!a.port)
            out.push_back({a.instance_name, discovery::type_srv});
    return out;
}

// Sends the round's questions: only ever to the interface's broadcast address and to the mDNS
// group, whatever anyone answered.
void ask(std::vector<Socket>& sockets, std::uint32_t xid, std::uint16_t id,
         const std::vector<discovery::Question>& questions, Report* report) {
    const std::string getport = discovery::getport_call(xid);
    const std::string query = discovery::mdns_query(id, questions);
    for (Socket& s : sockets) {
        std::string why;
        const bool sent =
            s.mdns ? s.datagrams->send(discovery::mdns_group, discovery::mdns_port, query, why)
                   : s.datagrams->send(s.on->broadcast, discovery::portmapper_port, getport, why);
        if (!sent && report)
            report->problems.push_back(std::string(s.mdns ? "Not asked: the mDNS query"
                                                          : "Not asked: the port mapper "
                                                            "broadcast") +
                                       " on " + s.on->name + " could not be sent: " + why);
    }
}

void listen(Socket& s, Heard& heard, std::uint32_t xid, std::uint16_t id) {
    std::string bytes;
    std::uint32_t from = 0;
    for (int n = 0; n < most_at_once && s.datagrams->receive(bytes, from); ++n) {
        if (!s.mdns) {
            if (discovery::getport_reply(bytes, xid) > 0) {
                if (!heard.vxi11.count(from) && heard.vxi11.size() >= most_listed) {
                    heard.more = true;
                    continue;
                }
                auto& how = heard.vxi11[from].how;
                const std::string text = "it answered the port mapper broadcast on " + s.on->name;
                if (std::find(how.begin(), how.end(), text) == how.end())
                    how.push_back(text);
            }
            continue;
        }
        for (const discovery::Announcement& a : discovery::mdns_answers(bytes, id))
            take(heard, a, host_of(a, *s.on, from));
    }
}

std::vector<Found> found_on_network(const Heard& heard) {
    std::map<std::uint32_t, Vxi11Host> vxi11 = heard.vxi11;
    std::vector<Found> sockets;
    // Not a structured binding: clang 14 (the fuzz build's) cannot capture one in a lambda.
    for (const auto& entry : heard.announced) {
        const auto& a = entry.first;
        const auto host = entry.second;
        const auto service =
            std::find_if(discovery::services.begin(), discovery::services.end(),
                         [&](const discovery::Service& s) { return a.service == s.name; });
        if (a.service != "_scpi-raw._tcp.local") {
            auto& names = vxi11[host].names;
            auto known = std::find_if(names.begin(), names.end(),
                                      [&](const auto& n) { return n.first == a.instance; });
            if (known == names.end())
                known = names.insert(names.end(), {a.instance, {}});
            known->second.push_back(service->label);
            continue;
        }
        const std::string as =
            "announced as " + in_quotes(a.instance) + " (" + service->label + ")";
        Found f;
        f.heading = "SCPI socket at " + dotted(host);
        if (a.port) {
            f.heading += " port " + std::to_string(a.port) + " (" + as + ")";
            f.lines.push_back(
                {"TCPIP0::" + dotted(host) + "::" + std::to_string(a.port) + "::SOCKET",
                 "the instrument's SCPI socket"});
        } else {
            f.heading += " (" + as + ", without its port: the instrument's manual names it)";
        }
        sockets.push_back(f);
    }
    std::vector<Found> out;
    for (auto& [host, known] : vxi11) {
        for (const auto& [instance, labels] : known.names) {
            std::string as = "announced as " + in_quotes(instance) + " (";
            for (std::size_t i = 0; i < labels.size(); ++i)
                as += (i ? ", " : "") + labels[i];
            known.how.push_back(as + ")");
        }
        Found f;
        f.heading = "VXI-11 at " + dotted(host) + " (";
        for (std::size_t i = 0; i < known.how.size(); ++i)
            f.heading += (i ? "; " : "") + known.how[i];
        f.heading += ")";
        const std::string at = "TCPIP0::" + dotted(host) + "::";
        f.lines.push_back({at + "inst0::INSTR", "if it is the instrument itself"});
        f.lines.push_back({at + "gpib0,8::INSTR",
                           "if it is a LAN/GPIB gateway: the analyzer at address 8 on its bus"});
        out.push_back(f);
    }
    out.insert(out.end(), sockets.begin(), sockets.end());
    return out;
}

} // namespace

Report search_network(const std::vector<Interface>& on, const Timing& timing) {
    Report report;
    std::vector<Socket> sockets;
    for (const Interface& i : on) {
        std::string asked;
        for (const bool mdns : {false, true}) {
            if (mdns ? !i.multicast : !i.broadcast)
                continue;
            std::string why;
            auto datagrams = Datagrams::open(i, why);
            if (!datagrams) {
                report.problems.push_back("Not asked: no socket on " + i.name + ": " + why);
                continue;
            }
            sockets.push_back({std::move(datagrams), &i, mdns});
            asked += std::string(asked.empty() ? "" : " and ") +
                     (mdns ? "mDNS" : "the port mapper broadcast to " + dotted(i.broadcast));
        }
        if (!asked.empty())
            report.asked.push_back(asked + " on " + i.name + " (" + dotted(i.address) + ")");
    }
    if (sockets.empty())
        return report;
    std::random_device random;
    const std::uint32_t xid = random();
    const auto id = static_cast<std::uint16_t>(random() % 0xFFFF + 1);
    Heard heard;
    const auto start = Clock::now();
    ask(sockets, xid, id, first_questions(), &report);
    bool resent = false;
    for (;;) {
        const auto now = Clock::now();
        if (now >= start + timing.network)
            break;
        if (!resent && now >= start + timing.resend) {
            ask(sockets, xid, id, second_questions(heard), nullptr);
            resent = true;
        }
        std::vector<Datagrams*> waiting;
        for (Socket& s : sockets)
            waiting.push_back(s.datagrams.get());
        wait_any(waiting, resent ? start + timing.network : start + timing.resend);
        for (Socket& s : sockets)
            listen(s, heard, xid, id);
    }
    report.found = found_on_network(heard);
    if (heard.more)
        report.problems.push_back("Listed in part: more answered than " +
                                  std::to_string(most_listed) + " of a kind; the first " +
                                  std::to_string(most_listed) +
                                  " are listed (does something flood the network?)");
    return report;
}

Probe probe(const std::string& port, const Timing& timing) {
    Probe out;
    const auto start = Clock::now();
    ProbeOpen opened = open_for_probe(port);
    if (!opened.stream) {
        out.state = opened.busy ? Probe::State::busy : Probe::State::failed;
        out.why = opened.why;
        return out;
    }
    Stream& stream = *opened.stream;
    char buffer[512];
    std::size_t got = 0;
    std::string why;
    // What an adapter says while it starts up is no answer; it is let pass before the question.
    const Deadline settled = start + timing.settle;
    while (Clock::now() < settled &&
           stream.read_some(buffer, sizeof buffer, settled, got, why) == Io::ok) {
    }
    const Deadline until = Clock::now() + timing.answer;
    if (stream.write_all(probe_text, sizeof probe_text - 1, until, why) != Io::ok) {
        out.state = Probe::State::failed;
        out.why = "\"++ver\" could not be written: " + why;
        return out;
    }
    std::string heard;
    // Echoes that keep coming do not stretch the wait.
    while (heard.size() < 4096 && Clock::now() < until &&
           stream.read_some(buffer, sizeof buffer, until, got, why) == Io::ok) {
        heard.append(buffer, got);
        std::size_t end;
        while ((end = heard.find_first_of("\r\n")) != std::string::npos) {
            const std::string line = heard.substr(0, end);
            heard.erase(0, end + 1);
            // A port that sends back what it was sent echoes the question; that is no answer.
            if (!line.empty() && line.find("++ver") == std::string::npos) {
                out.state = Probe::State::answered;
                out.answer = line;
                return out;
            }
        }
    }
    return out;
}

std::vector<Found> search_serial(const std::vector<SerialPort>& ports, const Timing& timing) {
    // Each port on a thread of its own, which is left behind when the system holds it past the
    // probe's time (a port whose driver blocks the open): the search ends on time all the same.
    std::vector<std::future<Probe>> probes;
    for (const SerialPort& p : ports) {
        auto promise = std::make_shared<std::promise<Probe>>();
        probes.push_back(promise->get_future());
        if (!p.not_asked.empty()) {
            promise->set_value({Probe::State::busy, {}, p.not_asked});
            continue;
        }
        std::thread([promise, name = p.name, timing] {
            promise->set_value(probe(name, timing));
        }).detach();
    }
    const Deadline until = Clock::now() + timing.settle + timing.answer + std::chrono::seconds(1);
    std::vector<Found> out;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const SerialPort& p = ports[i];
        Probe result;
        if (probes[i].wait_until(until) == std::future_status::ready) {
            result = probes[i].get();
        } else {
            result.state = Probe::State::failed;
            result.why = "the system did not open it in time";
        }
        Found f;
        f.heading = "Serial port " + printable(p.name);
        std::string about = p.device != p.name ? printable(p.device) : "";
        if (!p.description.empty())
            about += (about.empty() ? "" : ", ") + printable(p.description);
        if (!about.empty())
            f.heading += " (" + about + ")";
        switch (result.state) {
        case Probe::State::answered:
            f.heading += ": answered \"++ver\" with " + in_quotes(result.answer);
            // The name that stays the same on another USB socket, if it can be written.
            for (const std::string& name : {p.name, p.device}) {
                if (writable("PROLOGIX::" + name)) {
                    f.lines.push_back({"PROLOGIX::" + name, "a \"++\" adapter on USB"});
                    break;
                }
            }
            break;
        case Probe::State::silent:
            f.heading += ": no answer to \"++ver\" within " + seconds(timing.answer) +
                         " (not a \"++\" adapter, or one that is not ready)";
            break;
        case Probe::State::busy: f.heading += ": not asked: " + result.why; break;
        case Probe::State::failed: f.heading += ": cannot be asked: " + result.why; break;
        }
        out.push_back(f);
    }
    return out;
}

std::vector<Line> print(const Report& report, std::FILE* out) {
    std::vector<Line> offered;
    for (const std::string& problem : report.problems)
        std::fprintf(out, "%s\n", problem.c_str());
    for (const Found& f : report.found) {
        std::fprintf(out, "%s\n", f.heading.c_str());
        for (const Line& line : f.lines) {
            offered.push_back(line);
            std::fprintf(out, "    resource = \"%s\"    # %zu: %s\n", line.resource.c_str(),
                         offered.size(), line.note.c_str());
        }
    }
    return offered;
}

int run(bool write) {
    const Timing timing;
    std::string why;
    const std::vector<Interface> on = interfaces(why);
    const std::vector<SerialPort> ports = serial_ports();
    std::printf("Looking for gateways, instruments and adapters for %s:\n",
                seconds(std::max(timing.network, timing.settle + timing.answer)).c_str());
    std::fflush(stdout);
    auto serial = std::async(std::launch::async, [&] { return search_serial(ports, timing); });
    Report report = search_network(on, timing);
    if (!why.empty())
        report.problems.push_back("Not asked: " + why);
    for (const std::string& asked : report.asked)
        std::printf("  asked: %s\n", asked.c_str());
    if (report.asked.empty() && why.empty())
        report.problems.push_back("Not asked: the network: no interface is up besides loopback");
    std::printf("  asked: %s\n", ports.empty()
                                     ? "no serial port is there"
                                     : (std::to_string(ports.size()) + " serial port" +
                                        (ports.size() == 1 ? "" : "s") + ", \"++ver\" each")
                                           .c_str());
    std::vector<Found> serial_found = serial.get();
    report.found.insert(report.found.end(), serial_found.begin(), serial_found.end());
    std::printf("\n");
    const std::vector<Line> offered = print(report, stdout);
    std::printf("\n\"++\" adapters on the LAN are not looked for: they answer no common query. "
                "Their address is in the router's list of DHCP clients, or the adapter maker's "
                "own finder shows it.\n");
    if (offered.empty()) {
        std::printf("FAILED: finding an adapter: nothing answered that the bridge can use\n"
                    "What to do: check that the gateway or instrument is switched on and on the "
                    "same network segment as this computer (a broadcast does not pass a router), "
                    "that a firewall lets its answers in, and that the USB adapter is plugged "
                    "in; or write its resource yourself (orvanel-bridge-check --help)\n");
        return 1;
    }
    if (!write) {
        std::printf("Paste one of these lines under [board.0] in the settings file, or run "
                    "orvanel-bridge-check --find --write to have it written there.\n");
        return 0;
    }
    return write_chosen(offered);
}

} // namespace bridge::find
