// The status wait's polls per second through our other drivers against the stand-in alone: the
// bridge over each of its five kinds of connection, each meeting a fake instrument in front of
// the same simulated analyzer on loopback, and the recorder passing every call to the stand-in.
// Each wait is the program's own (wait_status in a connection, through the program's loader),
// 10 s with no event. In each of three runs every side waits at the same time, each in a process
// of its own, so all of them see the same machine; the ratio is taken within the run. Beside each
// of the bridge's figures: a bare client's trip after the pause and back to back, and the same
// loop's trip to a process that only sends the line back, so that the row shows how much of a
// trip the two processes' waking up costs, with no fake and no bridge in it. The goals are held
// against the clients a user would pick instead, running the same loop over the same kind of fake
// in the same runs: liblxi and pyvisa-py, and the bare client; against the stand-in, the figure
// shows what waking another process costs on this machine.
#include "bench/support/bare_clients.h"
#include "bench/support/bench_support.h"
#include "bench/support/fake_instrument.h"
#include "bench/support/lan.h"
#include "bench/support/peers.h"
#include "bench/support/recorded.h"
#include "bench/support/shown_form.h"
#include "bench/support/trace_figures.h"
#include "measure/measure.h"
#include "measure/status_wait.h"
#include "tests/support/sim_bus.h"

#include <QCoreApplication>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using testing_support::SimBus;

namespace {

constexpr int runs = 3;
constexpr int timeout_s = 10;

std::optional<WaitOutcome> last_result;
double wait_seconds = 0;

void timed_wait(WindowPort& window) {
    const auto start = std::chrono::steady_clock::now();
    last_result = wait_status(window, timeout_s);
    wait_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

int count_polls(const SimBus& bus) {
    int polls = 0;
    for (const testing_support::TraceCall& c : bus.trace())
        polls += bench::is_write(c, "*STB?") ? 1 : 0;
    return polls;
}

// The wait's loop for 10 s (the pause, the events, a "*STB?" and a read of up to 10 bytes) by a
// bare client: the median trip after the pause, and the loop's time.
struct PausedLoop {
    double seconds = 0;
    int trips = 0;
    double trip_us = 0;
};

PausedLoop paused_loop(Form1& form, bench::BareClient& client) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto end = start + std::chrono::seconds(timeout_s);
    std::vector<double> trip_us;
    while (clock::now() < end) {
        form.pause_ms(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const auto before = clock::now();
        client.trip("*STB?", 10);
        trip_us.push_back(std::chrono::duration<double, std::micro>(clock::now() - before).count());
    }
    PausedLoop loop;
    loop.seconds = std::chrono::duration<double>(clock::now() - start).count();
    loop.trips = static_cast<int>(trip_us.size());
    loop.trip_us = bench::median(trip_us);
    return loop;
}

// The same trips with no pause between them: what a trip costs while both sides are awake.
double back_to_back_us(bench::BareClient& client) {
    std::vector<double> trip_us;
    for (int i = 0; i < 200; ++i) {
        const auto before = std::chrono::steady_clock::now();
        client.trip("*STB?", 10);
        trip_us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before)
                .count());
    }
    return bench::median(trip_us);
}

// What the bridge's waits are held against beside the stand-in: the wait's loop by a bare client
// of our own over the same kind of fake, whose analyzer counts the polls in its trace as the
// bridge's does. What the bridge's figure lacks beside this one is the bridge's; the rest is the
// trip to the fake.
int bare_child(Form1& form, const std::string& scenario, const std::string& name) {
    const bench::Connection* connection = bench::find_connection(name);
    if (!connection)
        return 2;
    SimBus bus(scenario); // the scenario and the trace for the fake; its driver is never called
    bench::FakeInstrument fake(FAKE_INSTRUMENT, bench::fake_options(*connection));
    std::unique_ptr<bench::BareClient> client = bench::bare_client(*connection, fake.ready());
    const double awake_us = back_to_back_us(*client);
    const int polls_before = count_polls(bus);
    const PausedLoop loop = paused_loop(form, *client);
    client.reset();
    bench::answer("rate", (count_polls(bus) - polls_before) / loop.seconds);
    bench::answer("trip_us", loop.trip_us);
    bench::answer("awake_us", awake_us);
    return 0;
}

// The same loop by a peer a user would pick instead, over the same kind of fake: liblxi in this
// process (on the adapter in one write: with two, its Nagle's algorithm would hold each poll for
// the fake's delayed acknowledgement), or pyvisa-py in a Python process of its own, whose loop
// pauses with Python's time.sleep and has no window events to process. Each peer waits in a
// network namespace of its own, since both ask the VXI-11 port mapper at 111 alone.
int peer_child(Form1& form, const std::string& scenario, const std::string& peer,
               const std::string& name) {
    const bench::Connection* connection = bench::find_connection(name);
    std::string why;
    if (!connection || !bench::enter_own_network(why)) {
        std::fprintf(stderr, "driver_wait_bench: %s\n", why.c_str());
        return 2;
    }
    SimBus bus(scenario);
    bench::FakeInstrument fake(FAKE_INSTRUMENT, bench::fake_options(*connection, "", true));
    int polls_before = 0;
    double seconds = 0;
    if (peer == "lxi") {
        const bench::Writes writes =
            connection->fake_kind == "prologix-tcp" ? bench::Writes::one : bench::Writes::two;
        std::unique_ptr<bench::LxiPeer> client =
            bench::lxi_client(*connection, fake.ready(), writes);
        polls_before = count_polls(bus);
        const PausedLoop loop = paused_loop(form, *client);
        seconds = loop.seconds;
        bench::answer("trip_us", loop.trip_us);
    } else {
        bench::PyvisaPeer client(*connection, fake.ready(), bench::Writes::two);
        std::string first;
        client.block(10, 10, "*STB?", first); // awake, as the others start
        polls_before = count_polls(bus);
        const bench::PyvisaPeer::Loop loop = client.loop(timeout_s, 10, "*STB?");
        seconds = loop.seconds;
        bench::answer("trip_us", loop.trip_us);
    }
    bench::answer("rate", (count_polls(bus) - polls_before) / seconds);
    return 0;
}

// The same loop against a process that does nothing but send each line back at once, over the
// same loopback: what the trip after the pause costs where no analyzer, no fake and no bridge
// has any work to do. Its rate counts its own trips.
int echo_child(Form1& form) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("driver_wait_bench: the echo's socket");
        return 1;
    }
    const pid_t echo = fork();
    if (echo < 0) {
        std::perror("driver_wait_bench: fork");
        return 1;
    }
    if (echo == 0) {
        // Gone with this process's client: the connection's end, or none within 10 s.
        pollfd waiting{listener, POLLIN, 0};
        const int fd = poll(&waiting, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buffer[4096];
        ssize_t n = 0;
        while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
            if (write(fd, buffer, static_cast<std::size_t>(n)) != n)
                break;
        _exit(0);
    }
    close(listener);
    int status = 0;
    {
        // A socket instrument's bare client: a line out, a line back.
        const bench::Connection line{"echo", "", "scpi"};
        std::unique_ptr<bench::BareClient> client =
            bench::bare_client(line, {std::to_string(ntohs(address.sin_port))});
        const double awake_us = back_to_back_us(*client);
        const PausedLoop loop = paused_loop(form, *client);
        bench::answer("rate", loop.trips / loop.seconds);
        bench::answer("trip_us", loop.trip_us);
        bench::answer("awake_us", awake_us);
    }
    waitpid(echo, &status, 0);
    return 0;
}

// One 10 s wait with no event. The model in real time answers every poll itself, at once, and
// with no operation event enabled never raises bit 7; wherever it runs: in the stand-in, in the
// recorder's stand-in, or in the fake behind the bridge. The rate is the count of "*STB?"
// writes in that analyzer's trace over the wait's own time.
int wait_child(int argc, char** argv, const std::string& side) {
    QApplication app(argc, argv);
    Form1 form;
    bench::show_and_wait(form);
    const std::string scenario = "time = \"real\"\n";
    if (side.rfind("bare-", 0) == 0)
        return bare_child(form, scenario, side.substr(5));
    for (const char* peer : {"lxi", "pyvisa"}) {
        const std::string prefix = std::string(peer) + "-";
        if (side.rfind(prefix, 0) == 0)
            return peer_child(form, scenario, peer, side.substr(prefix.size()));
    }
    if (side == "echo")
        return echo_child(form);
    const bench::Connection* connection = bench::find_connection(side);
    std::string driver = testing_support::stand_in_library();
    if (connection)
        driver = BRIDGE_DRIVER;
    else if (side == "recorder")
        driver = RECORDER_DRIVER;
    else if (side != "alone")
        return 2;
    if (!std::filesystem::exists(driver)) {
        std::fprintf(stderr, "%s is not built\n", driver.c_str());
        return 1;
    }
    // The scenario and the trace go into the environment here, for the stand-in and the fake.
    SimBus bus(scenario, driver);
    std::unique_ptr<bench::FakeInstrument> fake;
    if (connection) {
        fake = std::make_unique<bench::FakeInstrument>(FAKE_INSTRUMENT,
                                                       bench::fake_options(*connection));
        const auto settings = bus.folder() / "bridge.toml";
        if (!write_text(settings, bench::bridge_settings(*connection, fake->ready())))
            return 1;
        setenv("ORVANEL_BRIDGE_SETTINGS", settings.c_str(), 1);
    } else if (side == "recorder" && !bench::record_through(bus)) {
        return 1;
    }
    run_connection(form, timed_wait);
    fake.reset(); // its trace is written line by line; stopped, it writes no more
    if (last_result != WaitOutcome::timed_out) {
        std::fprintf(stderr, "the wait did not time out\n");
        return 1;
    }
    const int polls = count_polls(bus);
    if (polls == 0) {
        std::fprintf(stderr, "the analyzer saw no poll\n");
        return 1;
    }
    bench::answer("rate", polls / wait_seconds);
    return 0;
}

struct Side {
    std::string name;
    std::string figure;
    std::vector<double> rates;  // one per run that succeeded
    std::vector<double> ratios; // against the stand-in alone in the same run
    bool ok = true;
    std::vector<double> trip_us;  // a bare client's: the median trip after the pause, per run
    std::vector<double> awake_us; // and its median trip back to back, per run
};

int parent() {
    std::string why;
    if (!bench::enter_own_network(why)) {
        std::fprintf(stderr, "driver_wait_bench: %s\n", why.c_str());
        return 1;
    }
    // A side without a figure of its own is a reference: the stand-in alone, the bare clients.
    auto side = [](std::string name, std::string figure) {
        Side s;
        s.name = std::move(name);
        s.figure = std::move(figure);
        return s;
    };
    std::vector<Side> sides{side("alone", "")};
    for (const bench::Connection& c : bench::connections())
        sides.push_back(side(c.name, "status wait through the bridge, " + c.label +
                                         ": polls per second, 10 s with no event"));
    for (const bench::Connection& c : bench::connections()) {
        sides.push_back(side("bare-" + c.name, ""));
        if (bench::lxi_speaks(c))
            sides.push_back(side("lxi-" + c.name, ""));
        if (bench::pyvisa_speaks(c))
            sides.push_back(side("pyvisa-" + c.name, ""));
    }
    sides.push_back(side("echo", ""));
    sides.push_back(
        side("recorder", "status wait through the recorder: polls per second, 10 s with no event"));
    for (int run = 0; run < runs; ++run) {
        // All at once; the order they start in turns with the run.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < sides.size(); ++i)
            order.push_back((i + static_cast<std::size_t>(run) * 3) % sides.size());
        std::vector<std::vector<std::string>> jobs;
        for (std::size_t i : order)
            jobs.push_back({"wait", sides[i].name});
        const std::vector<bench::ChildResult> results = bench::run_children(jobs);
        std::vector<double> rate(sides.size(), 0);
        for (std::size_t k = 0; k < order.size(); ++k) {
            const bench::ChildResult& r = results[k];
            Side& s = sides[order[k]];
            if (r.ok && r.values.count("rate"))
                rate[order[k]] = r.values.at("rate").at(0);
            else
                s.ok = false;
            if (r.ok && r.values.count("trip_us"))
                s.trip_us.push_back(r.values.at("trip_us").at(0));
            if (r.ok && r.values.count("awake_us"))
                s.awake_us.push_back(r.values.at("awake_us").at(0));
        }
        for (std::size_t i = 0; i < sides.size(); ++i) {
            if (rate[i] <= 0)
                continue;
            sides[i].rates.push_back(rate[i]);
            if (rate[0] > 0)
                sides[i].ratios.push_back(rate[i] / rate[0]);
        }
        std::fprintf(stderr, "run %d:", run + 1);
        for (std::size_t i = 0; i < sides.size(); ++i)
            std::fprintf(stderr, " %s %.2f", sides[i].name.c_str(), rate[i]);
        std::fprintf(stderr, "\n");
    }
    auto find_side = [&sides](const std::string& name) -> const Side* {
        for (const Side& s : sides)
            if (s.name == name)
                return &s;
        return nullptr;
    };
    // The bridge's rate over a peer's, run by run (all sides wait in the same runs).
    auto against = [](const Side& s, const Side& peer) {
        return bench::ratios(s.rates, peer.rates);
    };
    auto runs_text = [](const std::vector<double>& r) {
        return "; the 3 runs' ratios min / median / max " + bench::spread(r, 4);
    };
    const Side* echo = find_side("echo");
    for (std::size_t i = 1; i < sides.size(); ++i) {
        const Side& s = sides[i];
        if (s.figure.empty())
            continue;
        const bool recorder = s.name == "recorder";
        const std::string failed =
            !s.ok ? (recorder ? "a wait through the recorder failed (is it built?)"
                              : "a wait through the bridge failed")
                  : "";
        // Against the clients a user would pick instead, and the bare client: the goals.
        struct Peer {
            std::string side, label, goal;
            double limit;
        };
        std::vector<Peer> peers;
        const bench::Connection* c = bench::find_connection(s.name);
        if (c && bench::lxi_speaks(*c) && c->fake_kind != "prologix-tcp")
            peers.push_back({"lxi-" + s.name, "liblxi's", ">= 1.0 x liblxi", 1.0});
        if (c)
            peers.push_back(
                {"bare-" + s.name, "the bare client's", ">= 0.995 x bare client", 0.995});
        for (const Peer& p : peers) {
            const Side* peer = find_side(p.side);
            const std::string figure = s.figure + ", against " + p.label + " loop";
            if (!failed.empty() || !peer || !peer->ok || peer->rates.size() != s.rates.size()) {
                bench::report_failure(figure, p.goal,
                                      !failed.empty() ? failed : "the peer's loop failed");
                continue;
            }
            const std::vector<double> r = against(s, *peer);
            const double ratio = bench::median(r);
            bench::report(figure,
                          bench::fixed(bench::median(s.rates), 2) + " /s against " +
                              bench::fixed(bench::median(peer->rates), 2) +
                              " /s, medians of 3 runs" + runs_text(r) +
                              "; its trip after the pause " +
                              bench::fixed(bench::median(peer->trip_us), 0) + " us",
                          p.goal, ratio, ratio >= p.limit, 4);
        }
        // Beside the stand-in alone: what a trip to another process costs on this machine.
        std::string beside;
        for (const char* other : {"lxi-", "pyvisa-"}) {
            const Side* peer = find_side(other + s.name);
            if (!peer || !peer->ok || peer->rates.size() != s.rates.size() ||
                (peer->name.rfind("lxi-", 0) == 0 && c && c->fake_kind != "prologix-tcp"))
                continue;
            beside += std::string("; ") + (other[0] == 'l' ? "liblxi (one write)" : "pyvisa-py") +
                      " " + bench::fixed(bench::median(peer->rates), 2) + " /s (bridge " +
                      bench::fixed(bench::median(against(s, *peer)), 3) + " x)";
        }
        const Side* bare = find_side("bare-" + s.name);
        if (bare && bare->ok && !bare->trip_us.empty())
            beside += "; the bare client's trip after the pause " +
                      bench::fixed(bench::median(bare->trip_us), 0) + " us (back to back " +
                      bench::fixed(bench::median(bare->awake_us), 0) + " us)";
        if (c && echo && echo->ok && !echo->trip_us.empty())
            beside += "; the same loop's trip to a process that only sends the line back " +
                      bench::fixed(bench::median(echo->trip_us), 0) + " us (back to back " +
                      bench::fixed(bench::median(echo->awake_us), 0) + " us)";
        const std::string figure =
            s.figure + (c ? ", against the stand-in alone: the machine's cost of waking another "
                            "process, not a goal"
                          : "");
        const std::string goal = ">= 0.98 x the stand-in alone";
        if (!failed.empty() || !sides[0].ok) {
            if (recorder)
                bench::report_failure(
                    figure, goal, failed.empty() ? "a wait on the stand-in alone failed" : failed);
            else
                bench::note(figure,
                            "not measured: " +
                                (failed.empty() ? "a wait on the stand-in alone failed" : failed));
            continue;
        }
        const double ratio = bench::median(s.ratios);
        const std::string measured = bench::fixed(bench::median(s.rates), 2) + " /s (alone " +
                                     bench::fixed(bench::median(sides[0].rates), 2) +
                                     " /s), medians of 3 runs; ratio " + bench::fixed(ratio, 3) +
                                     runs_text(s.ratios) + beside;
        if (recorder)
            bench::report(figure, measured, goal, ratio, ratio >= 0.98);
        else
            bench::note(figure, measured);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 2 && std::strcmp(argv[1], "wait") == 0) {
        if (!bench::in_own_network()) {
            std::fprintf(stderr, "driver_wait_bench: a wait runs only in the network namespace "
                                 "the benchmark makes; run it without arguments\n");
            return 2;
        }
        return wait_child(argc, argv, argv[2]);
    }
    return parent();
}
