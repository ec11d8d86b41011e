// Under wine: the status wait's poll rate against a bare high-resolution 10 ms loop and a plain
// Sleep(10) loop, and the preset's time from "IP" to the first offline step, on a log that
// scrolls and on logs of 10,000 to 1,000,000 lines, with where that time goes; then the same wait
// through the recorder against the stand-in alone. Every wait runs in a process of its own,
// several at the same time; each sleeps nearly all the time. With --runs N, the waits run N
// times, one run after another, and each log is filled once for the N runs' presets.
#include "bench/support/bench_support.h"
#include "bench/support/process.h"
#include "bench/support/recorded.h"
#include "bench/support/trace_figures.h"
#include "bench/win32/bare.h"
#include "measure/measure.h"
#include "measure/status_wait.h"
#include "tests/support/sim_bus.h"
#include "ui/win32/form1.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using testing_support::SimBus;
using testing_support::TraceCall;

namespace {

constexpr int wait_count = 6;
constexpr int bare_count = 3;
constexpr int recorded_runs = 3;
constexpr int preset_count = 5;
constexpr int timeout_s = 10;
// Lines in the log before the presets: enough to scroll, then the long logs.
constexpr int preset_lines[] = {100, 10000, 100000, 1000000};

// Empty until a wait has ended in this run.
std::optional<WaitOutcome> last_result;

const std::u16string end_of_preset = u"  ------------->>> End of Preset\r\n\r\n";

void wait_ten_seconds(WindowPort& window) { last_result = wait_status(window, timeout_s); }

void show(Form1& form) {
    form.show();
    form.process_events();
}

// One 10 s wait with no event, the stand-in in real time answering every poll at once; with
// `recorded`, the recorder's Gpib-32.dll between the program and the stand-in's, which it loads
// by its full path, recording every poll.
int wait_child(bool recorded) {
    Form1 form;
    show(form);
    // Far more status replies than a 10 s wait can ask for: a poll never meets the I/O timeout.
    SimBus bus("time = \"real\"\n[replies]\n\"*STB?\" = " + bench::many_replies("0", 2000) + "\n",
               recorded ? bench::recorder_library() : testing_support::stand_in_library());
    if (recorded && !bench::record_through(bus))
        return 1;
    run_connection(form, wait_ten_seconds);
    int polls = 0;
    double duration_ms = 0;
    if (!bench::poll_stretch(bus.trace(), polls, duration_ms) ||
        last_result != WaitOutcome::timed_out)
        return 1;
    bench::answer("rate", polls / (duration_ms / 1000.0));
    return 0;
}

// The loops the poll rate is held against: a 10 ms pause, high-resolution or the plain
// Sleep(10) on the system's default timer, and one pass over the pending messages of a bare
// window with the same five controls.
int bare_child(bool plain_sleep) {
    HWND window = bare::five_control_window();
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOWNORMAL);
    bare::pump_pending(window);
    bare::Pause pause;
    const long long start = bench::monotonic_ns();
    const long long end = start + timeout_s * 1000000000LL;
    long loops = 0;
    while (bench::monotonic_ns() < end) {
        if (plain_sleep)
            Sleep(10);
        else
            pause.wait_ms(10);
        bare::pump_pending(window);
        ++loops;
    }
    bench::answer("rate", loops / (static_cast<double>(bench::monotonic_ns() - start) / 1e9));
    return 0;
}

// Form1 with its preset's pause and appends timed, to say where the preset's time goes.
class TimedForm : public Form1 {
public:
    void pause_ms(int ms) override {
        const long long start = bench::monotonic_ns();
        Form1::pause_ms(ms);
        bench::answer("pause_ms", static_cast<double>(bench::monotonic_ns() - start) / 1e6);
    }
    void append_result(const std::u16string& text) override {
        const long long start = bench::monotonic_ns();
        Form1::append_result(text);
        // The preset's second text is the one inside the time from "IP" to the offline step.
        if (text == end_of_preset)
            bench::answer("append_ms", static_cast<double>(bench::monotonic_ns() - start) / 1e6);
    }
};

// The preset through its button, the stand-in in real time, on a log of `lines` lines; the
// log filled once, then `runs` runs of the presets, each after the other lengths' children have
// come to the same point, and each run's answers after a line "run k".
int preset_child(int lines, const std::string& barrier, int runs) {
    TimedForm form;
    show(form);
    bench::answer("lines", bare::fill(form.results_log().hwnd(), lines));
    form.process_events();
    for (int run = 1; run <= runs; ++run) {
        // No preset is timed while another run still fills its log.
        bench::meet(barrier + "-" + std::to_string(run), static_cast<int>(std::size(preset_lines)));
        bench::answer("run", run);
        SimBus bus("time = \"real\"\n");
        // Command1, the first control of the form.
        HWND button = form.control(0);
        ShowWindow(form.hwnd(), SW_SHOWNORMAL);
        form.process_events();
        for (int i = 0; i < preset_count; ++i)
            SendMessageW(button, BM_CLICK, 0, 0);
        // The same append into the log on the screen and into the log with its window hidden:
        // the difference is the control's drawing and scrolling on the screen.
        for (bool shown : {true, false}) {
            ShowWindow(form.hwnd(), shown ? SW_SHOWNORMAL : SW_HIDE);
            form.process_events();
            for (int i = 0; i < 20; ++i) {
                const long long start = bench::monotonic_ns();
                form.Form1::append_result(end_of_preset);
                bench::answer(shown ? "shown_ms" : "hidden_ms",
                              static_cast<double>(bench::monotonic_ns() - start) / 1e6);
            }
        }
        if (bench::answer_times_to_offline(
                bus.trace(), [](const TraceCall& c) { return bench::is_write(c, "IP"); },
                "preset_ms", preset_count) != 0)
            return 1;
    }
    return 0;
}

// A child's answers run by run: what it wrote after each line "run k", with what it wrote
// before the first (the log's length) in every run's.
std::vector<bench::ChildResult> by_run(const bench::ChildResult& child, int runs) {
    std::vector<bench::ChildResult> parts(static_cast<std::size_t>(runs));
    std::string before;
    int run = 0;
    std::istringstream lines(child.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("run ", 0) == 0) {
            run = std::atoi(line.c_str() + 4);
            if (run >= 1 && run <= runs)
                parts[static_cast<std::size_t>(run - 1)].output = before;
            continue;
        }
        if (run == 0)
            before += line + "\n";
        else if (run <= runs)
            parts[static_cast<std::size_t>(run - 1)].output += line + "\n";
    }
    for (bench::ChildResult& part : parts) {
        part.ok = child.ok;
        part.ending = child.ending;
        bench::read_answers(part);
    }
    return parts;
}

void report_rate(const std::vector<bench::ChildResult>& results) {
    const std::string figure = "status wait: polls per second, 10 s with no event, wine";
    const std::string goal = ">= 0.97 x bare high-resolution loop";
    std::vector<double> rates, bare_rates, sleep_rates;
    for (int i = 0; i < wait_count + 2 * bare_count; ++i) {
        const bench::ChildResult& r = results[static_cast<std::size_t>(i)];
        if (!r.ok || !r.values.count("rate"))
            return bench::report_failure(figure, goal, "a wait or a bare loop failed");
        (i < wait_count                ? rates
         : i < wait_count + bare_count ? bare_rates
                                       : sleep_rates)
            .push_back(r.values.at("rate").at(0));
    }
    const double median = bench::median(rates), bare = bench::mean(bare_rates);
    const double worst = *std::min_element(rates.begin(), rates.end());
    bench::report(figure,
                  bench::fixed(median, 2) + " /s, median of " + std::to_string(wait_count) +
                      " (worst " + bench::fixed(worst, 2) + " /s; bare loop " +
                      bench::fixed(bare, 2) + " /s)",
                  goal, median / bare, median / bare >= 0.97);
    // What the fine timer costs under wine, where a plain Sleep(10) already lasts 10 ms; on
    // Windows' default timer the same Sleep(10) lasts about 15.6 ms, 64 polls a second.
    bench::note("status wait, wine: the bare high-resolution loop against a plain Sleep(10) loop",
                bench::fixed(bare, 2) + " /s against " + bench::fixed(bench::mean(sleep_rates), 2) +
                    " /s (" + bench::fixed(bare / bench::mean(sleep_rates), 3) + " x; means of " +
                    std::to_string(bare_count) + ")");
}

// The same wait through the recorder against the stand-in alone: in each of three runs one wait
// of each side at the same time, each in a process of its own, the side started first turning
// with the run (mirrored); each ratio is taken within its run.
void measure_recorded() {
    const std::string figure =
        "status wait through the recorder: polls per second, 10 s with no event, wine";
    const std::string goal = ">= 0.98 x the stand-in alone";
    const char* const sides[] = {"wait", "recorded"};
    const std::vector<int> order = bench::mirrored_order(2, recorded_runs);
    std::vector<double> alone, through;
    for (int run = 0; run < recorded_runs; ++run) {
        const int first = order[static_cast<std::size_t>(2 * run)];
        const std::vector<bench::ChildResult> results =
            bench::run_children({{sides[first]}, {sides[1 - first]}});
        for (int k = 0; k < 2; ++k) {
            const bench::ChildResult& r = results[static_cast<std::size_t>(k)];
            if (!r.ok || !r.values.count("rate"))
                return bench::report_failure(figure, goal,
                                             (k == 0) == (first == 0)
                                                 ? "a wait on the stand-in alone failed"
                                                 : "a wait through the recorder failed");
            ((k == 0) == (first == 0) ? alone : through).push_back(r.values.at("rate").at(0));
        }
    }
    const std::vector<double> r = bench::ratios(through, alone);
    const double ratio = bench::median(r);
    bench::report(figure,
                  bench::fixed(bench::median(through), 2) + " /s (alone " +
                      bench::fixed(bench::median(alone), 2) +
                      " /s), medians of 3 runs; ratio min " +
                      bench::fixed(bench::percentile(r, 0), 3) + ", max " +
                      bench::fixed(bench::percentile(r, 100), 3),
                  goal, ratio, ratio >= 0.98);
}

void report_preset(const bench::ChildResult& preset, int asked) {
    const int lines =
        preset.values.count("lines") ? static_cast<int>(preset.values.at("lines").at(0)) : asked;
    const std::string on =
        " on a log of " + bench::thousands(lines) + " lines" +
        (lines < asked ? " (full short of " + bench::thousands(asked) + ")" : "");
    const std::string figure =
        "preset: \"IP\" to the first offline step, 5 presets" + on + ", wine";
    const std::string goal = "<= 1510 ms";
    if (!preset.ok || !preset.values.count("preset_ms"))
        return bench::report_failure(figure, goal, "the preset run failed");
    const std::vector<double>& p = preset.values.at("preset_ms");
    const double lo = bench::percentile(p, 0), hi = bench::percentile(p, 100);
    bench::report(figure, bench::fixed(lo, 2) + " to " + bench::fixed(hi, 2) + " ms", goal,
                  hi / 1510, hi <= 1510);
    // Preset by preset, the rest is what neither the pause nor the append took.
    const std::vector<double>& pauses = preset.values.at("pause_ms");
    const std::vector<double>& appends = preset.values.at("append_ms");
    std::vector<double> rest;
    for (std::size_t i = 0; i < p.size() && i < pauses.size() && i < appends.size(); ++i)
        rest.push_back(p[i] - pauses[i] - appends[i]);
    const double pause = bench::median(pauses), append = bench::median(appends);
    const std::string pause_text = "the 1500 ms pause " + bench::fixed(pause, 2) + " ms";
    const std::string append_text =
        "appending \"End of Preset\" " + bench::fixed(append, 2) + " ms";
    const std::string rest_text =
        "the rest (return, offline write) " + bench::fixed(bench::median(rest), 2) + " ms";
    bench::note("preset: where that time goes, medians of 5" + on,
                pause_text + "; " + append_text + "; " + rest_text);
    bench::note("preset: the same append, log shown against hidden, medians of 20" + on,
                bench::fixed(bench::median(preset.values.at("shown_ms")), 2) + " ms against " +
                    bench::fixed(bench::median(preset.values.at("hidden_ms")), 2) + " ms");
}

// The presets' children fill their logs once and make every run's presets; the waits and the
// loops, 10 s each and all at the same time, run once for each run, one run after another.
int parent(int runs) {
    const std::string barrier = bench::barrier_name();
    std::vector<bench::Spawned> presets;
    for (int lines : preset_lines)
        presets.push_back(bench::spawn(
            {"preset", std::to_string(lines), barrier, std::to_string(runs)}, nullptr));
    std::vector<std::vector<std::string>> jobs;
    for (int i = 0; i < wait_count; ++i)
        jobs.push_back({"wait"});
    for (int i = 0; i < bare_count; ++i)
        jobs.push_back({"bare"});
    for (int i = 0; i < bare_count; ++i)
        jobs.push_back({"sleep"});
    std::vector<std::vector<bench::ChildResult>> waits;
    for (int run = 0; run < runs; ++run)
        waits.push_back(bench::run_children(jobs));
    std::vector<std::vector<bench::ChildResult>> preset_runs;
    for (const bench::Spawned& p : presets)
        preset_runs.push_back(by_run(bench::collect(p), runs));
    bench::end_barrier(barrier);
    // The recorder's waits after the others, so that no preset's log fills while they run.
    for (int run = 0; run < runs; ++run) {
        bench::set_run(runs > 1 ? run + 1 : 0);
        report_rate(waits[static_cast<std::size_t>(run)]);
        measure_recorded();
        for (std::size_t i = 0; i < std::size(preset_lines); ++i)
            report_preset(preset_runs[i][static_cast<std::size_t>(run)], preset_lines[i]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "wait") == 0)
        return wait_child(false);
    if (std::strcmp(mode, "recorded") == 0)
        return wait_child(true);
    if (std::strcmp(mode, "bare") == 0)
        return bare_child(false);
    if (std::strcmp(mode, "sleep") == 0)
        return bare_child(true);
    if (std::strcmp(mode, "preset") == 0 && argc > 4)
        return preset_child(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
    return parent(bench::runs_asked(argc, argv));
}
