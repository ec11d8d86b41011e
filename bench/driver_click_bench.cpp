// A click as the user feels it, through each of the bridge's back ends against the stand-in alone:
// PRESET and Harmonics clicked on a shown Form1 in real time, the whole click from the button to
// the last offline step, connecting included (the VXI-11 link, the adapter's set-up), as every
// click opens the analyzer anew. Each side is a process of its own that stays for the run (its
// window, its driver, its fake); in every round all sides click the same button at the same
// moment, so all meet the same machine, and each ratio is taken against the stand-in in the same
// round. All of it in a network namespace of the benchmark's own, loopback alone.
#include "bench/support/bench_support.h"
#include "bench/support/fake_instrument.h"
#include "bench/support/lan.h"
#include "bench/support/shown_form.h"
#include "bench/support/worker.h"
#include "tests/support/sim_bus.h"

#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testing_support::SimBus;

namespace {

constexpr int rounds = 5;

struct Button {
    const char* name;
    const char* label;
};
const Button buttons[] = {{"Command1", "PRESET"}, {"Command3", "Harmonics"}};

// A side of the benchmark: the stand-in alone, or the bridge over one kind of connection, with
// the fake's options beyond those of the kind, and for an adapter that restarts when opened the
// time it is deaf then.
struct Side {
    std::string name;
    std::string label;
    const bench::Connection* connection = nullptr; // none for the stand-in alone
    std::vector<std::string> fake_extra;
    double start_ms = 0;
};

// An Arduino-based "++" adapter over TCP restarts at every connection and drops what it gets for
// 1.5 s, so every click waits for its "++ver". Over a serial port it restarts only at an open that
// raises DTR, the first (the bridge leaves DTR up at its close): every later click meets it ready,
// as in the pseudo-terminal's own row.
constexpr double adapter_start_ms = 1500;

const std::vector<Side>& sides() {
    static const std::vector<Side> all = [] {
        std::vector<Side> made{{"alone", "the stand-in alone", nullptr, {}, 0}};
        for (const bench::Connection& c : bench::connections())
            made.push_back({c.name, c.label, &c, {}, 0});
        made.push_back({"adapter-tcp-restarting",
                        "\"++\" adapter over TCP that restarts at every connection",
                        bench::find_connection("adapter-tcp"),
                        {"--adapter", "ar488,deaf-after-open"},
                        adapter_start_ms});
        return made;
    }();
    return all;
}

const Side* find_side(const std::string& name) {
    for (const Side& s : sides())
        if (s.name == name)
            return &s;
    return nullptr;
}

// ---- one side's process: a shown window on its driver, clicking when asked

int side_child(int argc, char** argv, const std::string& name) {
    QApplication app(argc, argv);
    Form1 form;
    bench::show_and_wait(form);
    const Side* side = find_side(name);
    if (!side)
        return 2;
    const bench::Connection* connection = side->connection;
    const std::string driver = connection ? BRIDGE_DRIVER : testing_support::stand_in_library();
    // The model in real time wherever it runs; its trace off, as for a user.
    SimBus bus("time = \"real\"\n", driver);
    unsetenv("GPIB_SIM_TRACE");
    std::unique_ptr<bench::FakeInstrument> fake;
    if (connection) {
        std::vector<std::string> options = bench::fake_options(*connection);
        options.insert(options.end(), side->fake_extra.begin(), side->fake_extra.end());
        fake = std::make_unique<bench::FakeInstrument>(FAKE_INSTRUMENT, options);
        const auto settings = bus.folder() / "bridge.toml";
        std::ofstream(settings) << bench::bridge_settings(*connection, fake->ready());
        setenv("ORVANEL_BRIDGE_SETTINGS", settings.c_str(), 1);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QPlainTextEdit& log = bench::log_of(form);
    for (std::string line; std::getline(std::cin, line) && line != "quit";) {
        QPushButton* button = form.findChild<QPushButton*>(QString::fromStdString(line));
        if (!button)
            return 2;
        const qsizetype before = log.document()->characterCount();
        const auto start = std::chrono::steady_clock::now();
        button->click();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // What the click logged, to be held against the stand-in's: its answers without blanks and
        // line ends, since a SCPI socket's instrument ends each answer with a line feed, which the
        // log shows as it came.
        QString logged;
        for (QChar ch : log.toPlainText().mid(before - 1))
            if (!ch.isSpace())
                logged += ch;
        std::printf("ms %.3f logged %zu\n", ms, static_cast<std::size_t>(qHash(logged)));
        std::fflush(stdout);
    }
    return 0;
}

// ---- the parent: the sides' processes, the rounds, the rows

int parent() {
    std::string why;
    if (!bench::enter_own_network(why)) {
        std::fprintf(stderr, "driver_click_bench: %s\n", why.c_str());
        return 1;
    }
    const std::vector<Side>& all = sides();
    const std::string self = bench::this_executable();
    std::vector<std::unique_ptr<bench::Worker>> workers;
    std::vector<std::string> failed(all.size());
    for (const Side& s : all)
        workers.push_back(
            std::make_unique<bench::Worker>(std::vector<std::string>{self, "side", s.name}));
    for (std::size_t i = 0; i < all.size(); ++i) {
        try {
            workers[i]->answer(30);
        } catch (const std::exception& e) {
            failed[i] = e.what();
        }
    }
    // ms[button][side][round], and whether each side logged what the stand-in did.
    std::vector<std::vector<std::vector<double>>> ms(std::size(buttons),
                                                     std::vector<std::vector<double>>(all.size()));
    for (int round = 0; round < rounds; ++round)
        for (std::size_t b = 0; b < std::size(buttons); ++b) {
            for (std::size_t i = 0; i < all.size(); ++i)
                if (failed[i].empty()) {
                    try {
                        workers[i]->send(std::string(buttons[b].name) + "\n");
                    } catch (const std::exception& e) {
                        failed[i] = e.what();
                    }
                }
            std::string alone_logged;
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (!failed[i].empty())
                    continue;
                try {
                    std::istringstream answer(workers[i]->answer(60));
                    std::string key, logged;
                    double click_ms = 0;
                    answer >> key >> click_ms >> key >> logged;
                    if (i == 0)
                        alone_logged = logged;
                    else if (logged != alone_logged)
                        failed[i] = std::string(buttons[b].label) +
                                    " logged other text than on the stand-in";
                    ms[b][i].push_back(click_ms);
                } catch (const std::exception& e) {
                    failed[i] = e.what();
                }
            }
            std::fprintf(stderr, "round %d, %s:", round + 1, buttons[b].label);
            for (std::size_t i = 0; i < all.size(); ++i)
                if (!ms[b][i].empty())
                    std::fprintf(stderr, " %s %.2f ms", all[i].name.c_str(), ms[b][i].back());
            std::fprintf(stderr, "\n");
        }
    workers.clear();

    const std::string goal = "<= 1.05 x the stand-in alone";
    for (std::size_t b = 0; b < std::size(buttons); ++b)
        for (std::size_t i = 1; i < all.size(); ++i) {
            const std::string figure = std::string("one click of ") + buttons[b].label +
                                       " through the bridge, " + all[i].label +
                                       ", button to the last offline step";
            if (!failed[0].empty() || !failed[i].empty()) {
                bench::report_failure(figure, goal,
                                      !failed[i].empty() ? failed[i]
                                                         : "the stand-in's side: " + failed[0]);
                continue;
            }
            if (all[i].start_ms > 0) {
                // The wait beyond the stand-in's click, against the adapter's own start.
                std::vector<double> wait;
                for (std::size_t k = 0; k < ms[b][i].size() && k < ms[b][0].size(); ++k)
                    wait.push_back(ms[b][i][k] - ms[b][0][k]);
                const double ratio = bench::median(wait) / all[i].start_ms;
                bench::report(figure + ": the wait beyond the stand-in's click",
                              bench::fixed(bench::median(wait), 1) + " ms (the click " +
                                  bench::fixed(bench::median(ms[b][i]), 1) + " ms, alone " +
                                  bench::fixed(bench::median(ms[b][0]), 1) + " ms), medians of " +
                                  std::to_string(rounds) + " rounds; single rounds " +
                                  bench::spread(wait, 1) + " ms",
                              "<= 1.1 x the adapter's 1.5 s start", ratio, ratio <= 1.1);
                continue;
            }
            const std::vector<double> r = bench::ratios(ms[b][i], ms[b][0]);
            const double ratio = bench::median(r);
            bench::report(figure,
                          bench::fixed(bench::median(ms[b][i]), 2) + " ms (alone " +
                              bench::fixed(bench::median(ms[b][0]), 2) + " ms), medians of " +
                              std::to_string(rounds) + " rounds; single rounds' ratios " +
                              "min / median / max " + bench::spread(r, 3),
                          goal, ratio, ratio <= 1.05);
        }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 2 && std::strcmp(argv[1], "side") == 0) {
        if (!bench::in_own_network()) {
            std::fprintf(stderr, "driver_click_bench: a side runs only in the network namespace "
                                 "the benchmark makes; run it without arguments\n");
            return 2;
        }
        try {
            return side_child(argc, argv, argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "driver_click_bench: %s\n", e.what());
            return 1;
        }
    }
    return parent();
}
