// The status wait at its poll limit, how fast it notices an event, how far a wait with no event
// overshoots its timeout, and the preset's pause: all read off driver traces. The waits are
// inherently 10 s long, so every measurement runs in a process of its own, all at the same time;
// each process sleeps nearly all the time, so they do not compete for the machine's cores.
#include "bench/support/bench_support.h"
#include "bench/support/recorded.h"
#include "bench/support/shown_form.h"
#include "bench/support/trace_figures.h"
#include "measure/measure.h"
#include "measure/status_wait.h"
#include "tests/support/sim_bus.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

using testing_support::SimBus;
using testing_support::TraceCall;

namespace {

constexpr int wait_count = 10;
constexpr int bare_count = 2;
constexpr int recorded_count = 3;
constexpr int event_count = 200;
constexpr int preset_count = 5;
// Lines in the log before the presets: enough to scroll, then the long logs.
constexpr int preset_lines[] = {100, 10000, 100000, 1000000};
constexpr int timeout_s = 10;

// Empty until a wait has ended in this run.
std::optional<WaitOutcome> last_result;

void wait_ten_seconds(WindowPort& window) { last_result = wait_status(window, timeout_s); }

// One 10 s wait with no event, the stand-in in real time answering every poll at once; with
// `recorded`, the recorder between the program and the stand-in, recording every poll.
int wait_child(int argc, char** argv, bool recorded) {
    QApplication app(argc, argv);
    Form1 form;
    bench::show_and_wait(form);
    const std::string driver =
        recorded ? bench::recorder_library() : testing_support::stand_in_library();
    // Far more status replies than a 10 s wait can ask for: a poll never meets the I/O timeout.
    SimBus bus("time = \"real\"\n[replies]\n\"*STB?\" = " + bench::many_replies("0", 2000) + "\n",
               driver);
    if (recorded && !bench::record_through(bus))
        return 1;
    run_connection(form, wait_ten_seconds);
    int polls = 0;
    double duration_ms = 0;
    if (!bench::poll_stretch(bus.trace(), polls, duration_ms) ||
        last_result != WaitOutcome::timed_out)
        return 1;
    bench::answer("polls", polls);
    bench::answer("rate", polls / (duration_ms / 1000.0));
    bench::answer("overshoot_ms", duration_ms - timeout_s * 1000.0);
    return 0;
}

// The loop the poll rate is held against: a 10 ms pause and one event-processing call.
int bare_child(int argc, char** argv) {
    QApplication app(argc, argv);
    Form1 form;
    bench::show_and_wait(form);
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto end = start + std::chrono::seconds(timeout_s);
    long loops = 0;
    while (clock::now() < end) {
        QThread::msleep(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        ++loops;
    }
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    bench::answer("rate", loops / seconds);
    return 0;
}

// Events at random moments after the wait has started, on the benchmark's event driver.
int latency_child(int argc, char** argv) {
    QApplication app(argc, argv);
    Form1 form;
    bench::show_and_wait(form);
    SimBus bus("", BENCH_EVENT_DRIVER);
    void* driver = dlopen(BENCH_EVENT_DRIVER, RTLD_NOW);
    auto arm =
        driver ? reinterpret_cast<void (*)(double)>(dlsym(driver, "bench_event_after")) : nullptr;
    if (!arm)
        return 1;
    std::mt19937 random(6);
    std::uniform_real_distribution<double> offset_ms(0.0, 100.0);
    for (int i = 0; i < event_count; ++i) {
        arm(offset_ms(random));
        last_result.reset();
        run_connection(form, wait_ten_seconds);
        if (last_result != WaitOutcome::event)
            return 1;
    }
    return bench::answer_times_to_offline(
        bus.trace(), [](const TraceCall& c) { return c.function == "event"; }, "latency_ms",
        event_count);
}

// The preset through its button, the stand-in in real time, on a log of `lines` lines: the
// pause between "IP" and the first offline step.
int preset_child(int argc, char** argv, int lines, const std::string& barrier) {
    QApplication app(argc, argv);
    Form1 form;
    bench::show_and_wait(form);
    bench::fill(bench::log_of(form), lines);
    // No preset is timed while another run still fills its log.
    bench::meet(barrier, static_cast<int>(std::size(preset_lines)));
    SimBus bus("time = \"real\"\n");
    auto* button = form.findChild<QPushButton*>(QStringLiteral("Command1"));
    for (int i = 0; i < preset_count; ++i)
        button->click();
    return bench::answer_times_to_offline(
        bus.trace(), [](const TraceCall& c) { return bench::is_write(c, "IP"); }, "pause_ms",
        preset_count);
}

int parent() {
    const std::string rate_figure = "status wait: polls per second, 10 s with no event";
    const std::string median_figure = "status wait: bit 7 to return, median of 200";
    const std::string p99_figure = "status wait: bit 7 to return, 99th percentile";
    const std::string over_figure = "status wait: overshoot of a 10 s timeout, worst of 10";
    const std::string preset_figure =
        "preset: \"IP\" to the first offline step, 5 presets on a log of ";
    const std::string rate_goal = ">= 0.99 x bare loop";
    const std::string median_goal = "<= 11 ms";
    const std::string p99_goal = "<= 21 ms";
    const std::string over_goal = "<= 15 ms";
    const std::string preset_goal = "1500 to 1510 ms";
    const std::string recorded_figure =
        "status wait through the recorder: polls per second, 3 waits";
    const std::string recorded_goal = ">= 0.98 x the stand-in alone";

    std::vector<std::vector<std::string>> jobs;
    for (int i = 0; i < wait_count; ++i)
        jobs.push_back({"wait"});
    for (int i = 0; i < bare_count; ++i)
        jobs.push_back({"bare"});
    jobs.push_back({"latency"});
    const std::string barrier = bench::barrier_name();
    for (int lines : preset_lines)
        jobs.push_back({"preset", std::to_string(lines), barrier});
    for (int i = 0; i < recorded_count; ++i)
        jobs.push_back({"recorded"});
    const std::vector<bench::ChildResult> results = bench::run_children(jobs);
    bench::end_barrier(barrier);

    std::vector<double> rates, overshoots, bare_rates;
    bool waits_ok = true, bare_ok = true;
    for (int i = 0; i < wait_count; ++i) {
        const auto& r = results[static_cast<std::size_t>(i)];
        waits_ok = waits_ok && r.ok;
        if (r.ok) {
            rates.push_back(r.values.at("rate").at(0));
            overshoots.push_back(r.values.at("overshoot_ms").at(0));
        }
    }
    for (int i = 0; i < bare_count; ++i) {
        const auto& r = results[static_cast<std::size_t>(wait_count + i)];
        bare_ok = bare_ok && r.ok;
        if (r.ok)
            bare_rates.push_back(r.values.at("rate").at(0));
    }
    const bench::ChildResult& latency = results[wait_count + bare_count];

    if (waits_ok && bare_ok) {
        double worst = *std::min_element(rates.begin(), rates.end());
        double bare = bench::mean(bare_rates);
        bench::report(rate_figure,
                      bench::fixed(worst, 2) + " /s, worst of 10 (bare loop " +
                          bench::fixed(bare, 2) + " /s)",
                      rate_goal, worst / bare, worst / bare >= 0.99);
    } else {
        bench::report_failure(rate_figure, rate_goal, "a wait or the bare loop failed");
    }
    if (waits_ok) {
        double worst = *std::max_element(overshoots.begin(), overshoots.end());
        bench::report(over_figure,
                      bench::fixed(worst, 2) + " ms (median " +
                          bench::fixed(bench::median(overshoots), 2) + " ms)",
                      over_goal, worst / 15, worst <= 15);
    } else {
        bench::report_failure(over_figure, over_goal, "a wait failed");
    }
    if (latency.ok) {
        const std::vector<double>& l = latency.values.at("latency_ms");
        const double m = bench::median(l), p = bench::percentile(l, 99);
        bench::report(median_figure, bench::fixed(m, 2) + " ms", median_goal, m / 11, m <= 11);
        bench::report(p99_figure,
                      bench::fixed(p, 2) + " ms (max " +
                          bench::fixed(bench::percentile(l, 100), 2) + " ms)",
                      p99_goal, p / 21, p <= 21);
    } else {
        bench::report_failure(median_figure, median_goal, "the event run failed");
        bench::report_failure(p99_figure, p99_goal, "the event run failed");
    }
    std::vector<double> recorded_rates;
    bool recorded_ok = true;
    for (int i = 0; i < recorded_count; ++i) {
        const auto& r = results[wait_count + bare_count + 1 + std::size(preset_lines) +
                                static_cast<std::size_t>(i)];
        recorded_ok = recorded_ok && r.ok;
        if (r.ok)
            recorded_rates.push_back(r.values.at("rate").at(0));
    }
    if (waits_ok && recorded_ok) {
        const double alone = bench::median(rates), through = bench::median(recorded_rates);
        bench::report(recorded_figure,
                      bench::fixed(through, 2) + " /s median (min " +
                          bench::fixed(bench::percentile(recorded_rates, 0), 2) + ", max " +
                          bench::fixed(bench::percentile(recorded_rates, 100), 2) +
                          "; stand-in alone " + bench::fixed(alone, 2) + " /s median)",
                      recorded_goal, through / alone, through / alone >= 0.98);
    } else {
        bench::report_failure(recorded_figure, recorded_goal, "a wait through the recorder failed");
    }
    for (std::size_t i = 0; i < std::size(preset_lines); ++i) {
        const bench::ChildResult& preset = results[wait_count + bare_count + 1 + i];
        const std::string figure = preset_figure + bench::thousands(preset_lines[i]) + " lines";
        if (!preset.ok || !preset.values.count("pause_ms")) {
            bench::report_failure(figure, preset_goal, "the preset run failed");
            continue;
        }
        const std::vector<double>& p = preset.values.at("pause_ms");
        const double lo = bench::percentile(p, 0), hi = bench::percentile(p, 100);
        bench::report(figure, bench::fixed(lo, 2) + " to " + bench::fixed(hi, 2) + " ms",
                      preset_goal, hi / 1510, lo >= 1500 && hi <= 1510);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "wait") == 0)
        return wait_child(argc, argv, false);
    if (std::strcmp(mode, "bare") == 0)
        return bare_child(argc, argv);
    if (std::strcmp(mode, "latency") == 0)
        return latency_child(argc, argv);
    if (std::strcmp(mode, "preset") == 0 && argc > 3)
        return preset_child(argc, argv, std::atoi(argv[2]), argv[3]);
    if (std::strcmp(mode, "recorded") == 0)
        return wait_child(argc, argv, true);
    return parent();
}
