// One write and one read through the bridge against a bare client of the benchmark's own that
// makes the same round trips with the same bytes over the same fake instrument: "*IDN?" and a
// read of up to 100 bytes, as the program asks, for each of the five kinds of connection. The
// bridge is called at its exports (dlopen), so what is timed is the driver, not the program.
// Both clients hold a connection of their own to one fake at once, and take turns in blocks of
// 100, mirrored (bridge, bare, bare, bridge, bare, bridge, bridge, bare, again and again, or the
// other way round in every other run), so a burst of load on the machine meets both alike; the
// ratio is taken within the run, three runs, each in a fresh process with a fresh fake. All of it
// in a network namespace of the benchmark's own, loopback alone.
#include "bench/support/bare_clients.h"
#include "bench/support/bench_support.h"
#include "bench/support/fake_instrument.h"
#include "bench/support/lan.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int runs = 3;
constexpr int warm_up = 50;
constexpr int block = 100;
constexpr int blocks = 80; // the two clients' turns: ABBA BAAB over and over, or BAAB ABBA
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

template <class F> double block_seconds(F&& trip) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < block; ++i)
        trip();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both clients over one fake; the analyzer's side of the bus must show the same write and the
// same read for every trip of either.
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
    bench::FakeInstrument fake(FAKE_INSTRUMENT, bench::fake_options(c, bus_log));
    const auto settings = folder / "bridge.toml";
    std::ofstream(settings) << bench::bridge_settings(c, fake.ready());
    setenv("ORVANEL_BRIDGE_SETTINGS", settings.c_str(), 1);

    void* library = dlopen(BRIDGE_DRIVER, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    Bridge bridge;
    bridge.ibdev = reinterpret_cast<decltype(bridge.ibdev)>(dlsym(library, "ibdev"));
    bridge.ibwrt = reinterpret_cast<decltype(bridge.ibwrt)>(dlsym(library, "ibwrt"));
    bridge.ibrd = reinterpret_cast<decltype(bridge.ibrd)>(dlsym(library, "ibrd"));
    bridge.ibonl = reinterpret_cast<decltype(bridge.ibonl)>(dlsym(library, "ibonl"));
    if (!bridge.ibdev || !bridge.ibwrt || !bridge.ibrd || !bridge.ibonl)
        return 1;
    // Board 0, primary address 8, the 10 s time-out, EOI: what the program opens.
    bridge.ud = bridge.ibdev(0, 8, 0, 13, 1, 0);
    if (bridge.ud < 0) {
        std::fprintf(stderr, "the bridge's ibdev failed\n");
        return 1;
    }
    std::unique_ptr<bench::BareClient> bare = bench::bare_client(c, fake.ready());

    const std::string expected = bridge.trip();
    if (bare->trip(query, read_count) != expected) {
        std::fprintf(stderr, "the bare client's answer differs from the bridge's\n");
        return 1;
    }
    bool same = true;
    auto through_bridge = [&] { same = same && bridge.trip() == expected; };
    auto through_bare = [&] { same = same && bare->trip(query, read_count) == expected; };
    for (int i = 0; i < warm_up; ++i) {
        through_bridge();
        through_bare();
    }
    double bridge_s = 0, bare_s = 0;
    static const bool bridge_turn[8] = {true, false, false, true, false, true, true, false};
    for (int b = 0; b < blocks; ++b) {
        if (bridge_turn[b % 8] == (run % 2 == 0))
            bridge_s += block_seconds(through_bridge);
        else
            bare_s += block_seconds(through_bare);
    }
    bridge.ibonl(bridge.ud, 0);
    if (!same) {
        std::fprintf(stderr, "an answer differed from the first\n");
        return 1;
    }

    // Every trip of either client: the query written, then one read of the same answer.
    const int trips = 2 + 2 * warm_up + blocks * block;
    std::ifstream log(bus_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    bool bus_ok = lines.size() == static_cast<std::size_t>(2 * trips);
    for (std::size_t i = 2; bus_ok && i < lines.size(); ++i)
        bus_ok = lines[i] == lines[i % 2];
    if (!bus_ok || lines[0].rfind("ibwrt\t", 0) != 0) {
        std::fprintf(stderr,
                     "the analyzer saw other calls than a write and a read a trip "
                     "(%zu lines for %d trips)\n",
                     lines.size(), trips);
        return 1;
    }
    bench::answer("bridge_us", bridge_s / (blocks / 2 * block) * 1e6);
    bench::answer("bare_us", bare_s / (blocks / 2 * block) * 1e6);
    return 0;
}

int parent() {
    std::string why;
    if (!bench::enter_own_network(why)) {
        std::fprintf(stderr, "bridge_trip_bench: %s\n", why.c_str());
        return 1;
    }
    const std::vector<bench::Connection>& all = bench::connections();
    std::vector<std::vector<double>> ratios(all.size()), bridge_us(all.size()), bare_us(all.size());
    std::vector<bool> ok(all.size(), true);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t k = 0; k < all.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(run) * 2) % all.size();
            const bench::ChildResult r =
                bench::run_child({"trips", all[i].name, std::to_string(run)});
            if (!r.ok || !r.values.count("bridge_us") || !r.values.count("bare_us")) {
                ok[i] = false;
                continue;
            }
            const double a = r.values.at("bridge_us").at(0), b = r.values.at("bare_us").at(0);
            bridge_us[i].push_back(a);
            bare_us[i].push_back(b);
            ratios[i].push_back(a / b);
            std::fprintf(stderr, "run %d: %s bridge %.1f us, bare %.1f us\n", run + 1,
                         all[i].name.c_str(), a, b);
        }
    }
    const std::string goal = "<= 1.25 x bare client";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string figure =
            "one write and one read through the bridge, " + all[i].label + ", mean of 4,000";
        if (!ok[i]) {
            bench::report_failure(figure, goal, "a run failed");
            continue;
        }
        const double ratio = bench::median(ratios[i]);
        bench::report(figure,
                      bench::fixed(bench::median(bridge_us[i]), 1) + " us (bare " +
                          bench::fixed(bench::median(bare_us[i]), 1) +
                          " us), medians of 3 runs; ratio min " +
                          bench::fixed(bench::percentile(ratios[i], 0), 3) + ", max " +
                          bench::fixed(bench::percentile(ratios[i], 100), 3),
                      goal, ratio, ratio <= 1.25);
    }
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
