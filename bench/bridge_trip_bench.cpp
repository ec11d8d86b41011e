// One write and one read through the bridge beside the clients a user would pick instead, over the
// same fake instrument: "*IDN?" and a read of up to 100 bytes, as the program asks, for each of
// the five kinds of connection. The bridge is called at its exports (dlopen), so what is timed is
// the driver, not the program. Beside it: a bare client of the benchmark's own that makes the same
// round trips with the same bytes, liblxi (VXI-11 and raw sockets) and pyvisa-py (VXI-11 INSTR and
// SOCKET). For the "++" adapter over TCP, which neither peer knows, both send the bridge's lines
// over their raw sockets, once in one write and once in the bridge's two.
//
// Every client holds a connection of its own to one fake at once and they take turns in blocks of
// 100 trips, in mirrored rounds (A B C D, D C B A, ...), so a burst of load on the machine meets
// all alike; each ratio is taken within the run, and round by round for the spread. Three runs,
// each a fresh process with a fresh fake, all of it in a network namespace of the benchmark's own,
// loopback alone.
#include "bench/support/bare_clients.h"
#include "bench/support/bench_support.h"
#include "bench/support/fake_instrument.h"
#include "bench/support/lan.h"
#include "bench/support/peers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int runs = 3;
constexpr int warm_up = 50;
constexpr int block = 100;
constexpr int rounds = 30; // each client's blocks in a run
constexpr long read_count = 100;
const std::string query = "*IDN?";

// ---- the bridge, at its exports

struct Bridge {
    int (*ibdev)(int, int, int, int, int, int) = nullptr;
    int (*ibwrt)(int, const void*, long) = nullptr;
    int (*ibrd)(int, void*, long) = nullptr;
    int (*ibonl)(int, int) = nullptr;
    int ud = -1;

    std::string trip() const {
        constexpr int err = 0x8000, end = 0x2000;
        if (ibwrt(ud, query.data(), static_cast<long>(query.size())) & err)
            throw std::runtime_error("the bridge's ibwrt failed");
        char answer[read_count + 1] = {};
        const int status = ibrd(ud, answer, read_count);
        if ((status & err) || !(status & end))
            throw std::runtime_error("the bridge's ibrd failed");
        return answer;
    }
};

Bridge open_bridge() {
    void* library = dlopen(BRIDGE_DRIVER, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(dlerror());
    Bridge bridge;
    bridge.ibdev = reinterpret_cast<decltype(bridge.ibdev)>(dlsym(library, "ibdev"));
    bridge.ibwrt = reinterpret_cast<decltype(bridge.ibwrt)>(dlsym(library, "ibwrt"));
    bridge.ibrd = reinterpret_cast<decltype(bridge.ibrd)>(dlsym(library, "ibrd"));
    bridge.ibonl = reinterpret_cast<decltype(bridge.ibonl)>(dlsym(library, "ibonl"));
    if (!bridge.ibdev || !bridge.ibwrt || !bridge.ibrd || !bridge.ibonl)
        throw std::runtime_error("the bridge lacks one of its exports");
    // Board 0, primary address 8, the 10 s time-out, EOI: what the program opens.
    bridge.ud = bridge.ibdev(0, 8, 0, 13, 1, 0);
    if (bridge.ud < 0)
        throw std::runtime_error("the bridge's ibdev failed");
    return bridge;
}

// One client in the turns: a block of trips, its seconds.
struct Client {
    std::string name; // bridge, bare, lxi, lxi-one, pyvisa, pyvisa-one
    std::function<double()> block;
    std::vector<double> seconds; // per round
};

template <class F> std::function<double()> timed_block(F trip) {
    return [trip] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i)
            trip();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
}

// All the clients over one fake; the analyzer's side of the bus must show the same write and the
// same read for every trip of any of them.
int trips_child(const bench::Connection& c, int run) {
    unsetenv("GPIB_SIM_SCENARIO"); // the model in real time answers "*IDN?" at once
    unsetenv("GPIB_SIM_TRACE");
    char folder_pattern[] = "/tmp/orvanel-bench-XXXXXX";
    if (!mkdtemp(folder_pattern))
        return 1;
    const std::filesystem::path folder = folder_pattern;
    struct Remove {
        std::filesystem::path p;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(p, ignored);
        }
    } remove{folder};
    const std::string bus_log = (folder / "bus.log").string();
    // The port mapper at 111, where liblxi and pyvisa-py ask for it.
    bench::FakeInstrument fake(FAKE_INSTRUMENT, bench::fake_options(c, bus_log, true));
    const auto settings = folder / "bridge.toml";
    std::ofstream(settings) << bench::bridge_settings(c, fake.ready());
    setenv("ORVANEL_BRIDGE_SETTINGS", settings.c_str(), 1);

    const Bridge bridge = open_bridge();
    const std::string expected = bridge.trip();
    int trips = 1;
    bool same = true;
    auto check = [&](const std::string& answer) { same = same && answer == expected; };

    std::vector<Client> clients;
    clients.push_back({"bridge", timed_block([&] { check(bridge.trip()); }), {}});
    std::vector<std::unique_ptr<bench::BareClient>> natives;
    auto add_native = [&](const std::string& name, std::unique_ptr<bench::BareClient> client) {
        bench::BareClient* raw = client.get();
        natives.push_back(std::move(client));
        check(raw->trip(query, read_count));
        ++trips;
        clients.push_back(
            {name, timed_block([&, raw] { check(raw->trip(query, read_count)); }), {}});
    };
    add_native("bare", bench::bare_client(c, fake.ready()));
    const bool adapter = c.fake_kind == "prologix-tcp";
    // liblxi leaves Nagle's algorithm on and has no setting for it: the adapter's two writes then
    // wait for the fake's delayed acknowledgement, tens of milliseconds a trip, so they are timed
    // apart, over a few trips, after the turns.
    std::unique_ptr<bench::LxiPeer> lxi_two_writes;
    if (bench::lxi_speaks(c)) {
        std::unique_ptr<bench::LxiPeer> lxi =
            bench::lxi_client(c, fake.ready(), adapter ? bench::Writes::one : bench::Writes::two);
        bench::answer("nodelay_lxi", lxi->nodelay() ? 1 : 0);
        add_native(adapter ? "lxi-one" : "lxi", std::move(lxi));
        if (adapter)
            lxi_two_writes = bench::lxi_client(c, fake.ready(), bench::Writes::two);
    }
    std::vector<std::unique_ptr<bench::PyvisaPeer>> pythons;
    auto add_python = [&](const std::string& name, bench::Writes writes) {
        pythons.push_back(std::make_unique<bench::PyvisaPeer>(c, fake.ready(), writes));
        bench::PyvisaPeer* peer = pythons.back().get();
        bench::answer("nodelay_" + name, peer->nodelay() ? 1 : 0);
        clients.push_back({name,
                           [&, peer] {
                               std::string answer;
                               const double s = peer->block(block, read_count, query, answer);
                               check(answer);
                               return s;
                           },
                           {}});
    };
    if (bench::pyvisa_speaks(c)) {
        add_python("pyvisa", bench::Writes::two);
        if (adapter)
            add_python("pyvisa-one", bench::Writes::one);
    }
    if (!same) {
        std::fprintf(stderr, "a client's answer differs from the bridge's\n");
        return 1;
    }

    for (int i = 0; i < warm_up; i += block / 2)
        for (Client& client : clients)
            client.block();
    const int n = static_cast<int>(clients.size());
    for (int turn : bench::mirrored_order(n, rounds)) {
        const int k = run % 2 == 0 ? turn : n - 1 - turn;
        clients[static_cast<std::size_t>(k)].seconds.push_back(
            clients[static_cast<std::size_t>(k)].block());
    }
    if (lxi_two_writes) {
        constexpr int nagle_trips = 10;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < nagle_trips; ++i)
            check(lxi_two_writes->trip(query, read_count));
        trips += nagle_trips;
        bench::answer("nagle_us", std::chrono::duration<double, std::micro>(
                                      std::chrono::steady_clock::now() - start)
                                          .count() /
                                      nagle_trips);
        lxi_two_writes.reset();
    }
    bridge.ibonl(bridge.ud, 0);
    pythons.clear(); // their connections end before the bus is read
    natives.clear();
    if (!same) {
        std::fprintf(stderr, "an answer differed from the first\n");
        return 1;
    }

    // Every trip of every client: the query written, then one read of the same answer.
    const int warm_blocks = (warm_up + block / 2 - 1) / (block / 2);
    trips += n * block * (warm_blocks + rounds);
    std::ifstream log(bus_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    bool bus_ok = lines.size() == static_cast<std::size_t>(2 * trips);
    for (std::size_t i = 2; bus_ok && i < lines.size(); ++i)
        bus_ok = lines[i] == lines[i % 2];
    if (!bus_ok || lines.empty() || lines[0].rfind("ibwrt\t", 0) != 0) {
        std::fprintf(stderr,
                     "the analyzer saw other calls than a write and a read a trip "
                     "(%zu lines for %d trips)\n",
                     lines.size(), trips);
        return 1;
    }
    const Client& through_bridge = clients[0];
    for (const Client& client : clients) {
        double total = 0;
        for (double s : client.seconds)
            total += s;
        bench::answer("us_" + client.name, total / (rounds * block) * 1e6);
        if (&client == &through_bridge)
            continue;
        for (double r : bench::ratios(through_bridge.seconds, client.seconds))
            bench::answer("round_" + client.name, r);
    }
    return 0;
}

// ---- the parent: three runs of each kind, then the table's rows

struct Figures {
    std::map<std::string, std::vector<double>> us;          // per client, one per run
    std::map<std::string, std::vector<double>> run_ratio;   // bridge over the client, per run
    std::map<std::string, std::vector<double>> round_ratio; // the same, round by round
    std::map<std::string, double> nodelay;
    std::string failed;
};

const std::map<std::string, std::string> client_labels = {
    {"bare", "the bare client"},
    {"lxi", "liblxi"},
    {"lxi-one", "liblxi, one write"},
    {"pyvisa", "pyvisa-py"},
    {"pyvisa-one", "pyvisa-py, one write"},
};

std::string us_text(const Figures& f, const std::string& client) {
    return bench::fixed(bench::median(f.us.at(client)), 1) + " us";
}

// One goal against one client: the run's ratio (median of the three) and the single rounds'.
void report_against(const bench::Connection& c, const Figures& f, const std::string& client,
                    const std::string& goal, double limit, const std::string& about = "") {
    std::string figure = "one write and one read through the bridge, " + c.label + ", against " +
                         client_labels.at(client) + about;
    if (!f.failed.empty() || !f.us.count(client)) {
        bench::report_failure(figure, goal, f.failed.empty() ? "no figure" : f.failed);
        return;
    }
    const std::vector<double>& r = f.run_ratio.at(client);
    std::string per_run;
    for (double x : r)
        per_run += (per_run.empty() ? "" : ", ") + bench::fixed(x, 3);
    const double ratio = bench::median(r);
    bench::report(figure,
                  us_text(f, "bridge") + " against " + us_text(f, client) +
                      ", medians of 3 runs of 3,000; the runs' ratios " + per_run +
                      "; single rounds of 100 min / median / max " +
                      bench::spread(f.round_ratio.at(client), 3),
                  goal, ratio, ratio <= limit, 4);
}

void report_kind(const bench::Connection& c, const Figures& f) {
    const bool adapter = c.fake_kind == "prologix-tcp";
    if (bench::lxi_speaks(c) && !adapter)
        report_against(c, f, "lxi", "<= 1.0 x liblxi", 1.0);
    if (adapter)
        report_against(c, f, "bare", "<= 1.1 x bare client, two writes", 1.1,
                       " (two writes, as the bridge's)");
    else
        report_against(c, f, "bare", "<= 1.25 x bare client", 1.25);
    if (!f.failed.empty())
        return;
    // The other peers, for information: their times and the bridge's ratio against each.
    std::string beside;
    for (const char* client : {"lxi", "lxi-one", "pyvisa", "pyvisa-one"}) {
        if (!f.us.count(client) || (std::string(client) == "lxi" && !adapter))
            continue;
        std::string nagle;
        const std::string socket_of = std::string(client).rfind("lxi", 0) == 0 ? "lxi" : client;
        if (f.nodelay.count(socket_of))
            nagle = f.nodelay.at(socket_of) > 0 ? ", TCP_NODELAY" : ", Nagle on";
        beside += (beside.empty() ? "" : "; ") + client_labels.at(client) + " " +
                  us_text(f, client) + nagle + " (bridge " +
                  bench::fixed(bench::median(f.run_ratio.at(client)), 3) + " x, rounds " +
                  bench::spread(f.round_ratio.at(client), 3) + ")";
    }
    if (f.us.count("lxi-nagle"))
        beside += "; liblxi, two writes, Nagle on (liblxi has no TCP_NODELAY): " +
                  bench::fixed(bench::median(f.us.at("lxi-nagle")) / 1000, 1) +
                  " ms a trip, mean of 10";
    if (!beside.empty())
        bench::note("one write and one read, " + c.label + ", the other peers", beside);
}

int parent() {
    std::string why;
    if (!bench::enter_own_network(why)) {
        std::fprintf(stderr, "bridge_trip_bench: %s\n", why.c_str());
        return 1;
    }
    const std::vector<bench::Connection>& all = bench::connections();
    std::vector<Figures> figures(all.size());
    for (int run = 0; run < runs; ++run) {
        for (std::size_t k = 0; k < all.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(run) * 2) % all.size();
            const bench::ChildResult r =
                bench::run_child({"trips", all[i].name, std::to_string(run)});
            Figures& f = figures[i];
            if (!r.ok || !r.values.count("us_bridge")) {
                f.failed = "a run failed (" + r.ending + ")";
                continue;
            }
            const double bridge_us = r.values.at("us_bridge").at(0);
            std::fprintf(stderr, "run %d: %s bridge %.1f us", run + 1, all[i].name.c_str(),
                         bridge_us);
            f.us["bridge"].push_back(bridge_us);
            for (const auto& [key, values] : r.values) {
                if (key.rfind("us_", 0) == 0 && key != "us_bridge") {
                    const std::string client = key.substr(3);
                    f.us[client].push_back(values.at(0));
                    f.run_ratio[client].push_back(bridge_us / values.at(0));
                    std::fprintf(stderr, ", %s %.1f us", client.c_str(), values.at(0));
                } else if (key.rfind("round_", 0) == 0) {
                    auto& pooled = f.round_ratio[key.substr(6)];
                    pooled.insert(pooled.end(), values.begin(), values.end());
                } else if (key == "nagle_us") {
                    f.us["lxi-nagle"].push_back(values.at(0));
                } else if (key.rfind("nodelay_", 0) == 0) {
                    f.nodelay[key.substr(8)] = values.at(0);
                }
            }
            std::fprintf(stderr, "\n");
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        report_kind(all[i], figures[i]);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::strcmp(argv[1], "trips") == 0) {
        const bench::Connection* c = bench::find_connection(argv[2]);
        if (!c || !bench::in_own_network()) {
            std::fprintf(stderr, "bridge_trip_bench: a run goes only in the network namespace "
                                 "the benchmark makes; run it without arguments\n");
            return 2;
        }
        try {
            return trips_child(*c, std::atoi(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bridge_trip_bench: %s\n", e.what());
            return 1;
        }
    }
    return parent();
}
