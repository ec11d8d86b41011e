// Under wine: what one append costs as the log grows. Form1's log, a bare edit control and a bare
// rich edit control in plain-text mode, each of the log's size and font and shown, are filled to
// 10,000, 100,000 and 1,000,000 lines (quickly, in large pieces, untimed), then take 1,000 more
// answer lines one by one the way the window appends them (replace the selection, show the
// caret), timed; then the window's repaint, which belongs to the appends as well. Each log is
// filled once and timed in three rounds for each run (--runs N), keeping the lines of each; all
// fill first, and none is timed while another still fills.
#include "bench/support/bench_support.h"
#include "bench/win32/bare.h"
#include "ui/win32/form1.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int timed = 1000; // appends timed at each length
constexpr int rounds = 3;
constexpr int lengths[] = {10000, 100000, 1000000};

struct Kind {
    const char* name;
    const char* label;
};
constexpr Kind kinds[] = {{"form1", "Form1"}, {"edit", "bare EDIT"}, {"rich", "bare rich edit"}};

double ms_since(long long start_ns) {
    return static_cast<double>(bench::monotonic_ns() - start_ns) / 1e6;
}

// Times the appends one by one, then the repaint.
void timed_appends(const std::function<void(const std::u16string&)>& append,
                   const std::function<void()>& repaint) {
    const std::vector<std::u16string> lines = bench::answer_lines(timed);
    std::vector<double> each;
    const long long start = bench::monotonic_ns();
    for (const std::u16string& line : lines) {
        const long long one = bench::monotonic_ns();
        append(line);
        each.push_back(ms_since(one));
    }
    repaint();
    bench::answer("total_ms", ms_since(start));
    bench::answer("median_ms", bench::median(each));
}

// Fills, then makes `stretches` stretches of appends on the filled log, which keeps each one's
// lines (taking them out again costs the rich edit control minutes on a long log). The first waits
// for all `count` children at `barrier`, so that none is timed while another still fills; each
// later one waits for the other two lengths of its `group`.
int child(const std::string& kind, int lines, const std::string& barrier, int count, int stretches,
          const std::string& group) {
    auto meet = [&](int s) {
        if (s == 0)
            bench::meet(barrier, count);
        else
            bench::meet(barrier + "-" + group + "-" + std::to_string(s), 3);
    };
    if (kind == "form1") {
        Form1 form;
        form.show();
        form.process_events();
        HWND log = form.results_log().hwnd();
        bench::answer("lines", bare::fill(log, lines));
        form.process_events();
        for (int s = 0; s < stretches; ++s) {
            meet(s);
            timed_appends([&form](const std::u16string& line) { form.append_result(line); },
                          [&form] { form.process_events(); });
        }
        return 0;
    }
    HWND log = bare::edit(kind == "edit" ? L"EDIT" : bare::log_class());
    if (!log)
        return 1;
    HWND dialog = GetParent(log);
    bench::answer("lines", bare::fill(log, lines));
    bare::pump_pending(dialog);
    for (int s = 0; s < stretches; ++s) {
        meet(s);
        timed_appends(
            [log](const std::u16string& line) {
                SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
                SendMessageW(log, EM_SCROLLCARET, 0, 0);
            },
            [dialog] { bare::pump_pending(dialog); });
    }
    return 0;
}

struct Figures {
    std::vector<double> total_s, median_ms;
    int lines = 0; // the fewest any round reached
};

// One run's rows, from its three rounds of each kind at each length.
void report_run(const std::vector<std::vector<Figures>>& figures) {
    const std::size_t length_count = std::size(lengths);
    // One row per length: the three side by side, min / median / max over the rounds.
    for (std::size_t l = 0; l < length_count; ++l) {
        std::string measured;
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const Figures& f = figures[k][l];
            measured += std::string(k ? "; " : "") + kinds[k].label + " " +
                        bench::spread(f.median_ms, 2) + " ms";
            if (f.lines < lengths[l])
                measured += " (full at " + bench::thousands(f.lines) + " lines)";
        }
        bench::note("appending at " + bench::thousands(lengths[l]) +
                        " lines, wine: one append, min / median / max of " +
                        std::to_string(rounds) + " rounds of " + bench::thousands(timed),
                    measured);
    }
    // The growth: 1,000 appends at the longest log against 1,000 at the shortest, round by
    // round, each stretch some seconds long.
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const Figures& shortest = figures[k][0];
        const Figures& longest = figures[k][length_count - 1];
        std::vector<double> growth;
        for (int r = 0; r < rounds; ++r)
            growth.push_back(longest.total_s[static_cast<std::size_t>(r)] /
                             shortest.total_s[static_cast<std::size_t>(r)]);
        const std::string figure = std::string("appending, wine, ") + kinds[k].label +
                                   ": 1,000 appends at " + bench::thousands(longest.lines) +
                                   " lines against 1,000 at " + bench::thousands(lengths[0]);
        const std::string measured = bench::spread(growth, 2) + " x (" +
                                     bench::spread(longest.total_s, 2) + " s against " +
                                     bench::spread(shortest.total_s, 2) + " s)";
        const double g = bench::median(growth);
        if (k == 0)
            bench::report(figure, measured, "<= 1.3 x", g / 1.3, g <= 1.3);
        else
            bench::note(figure, measured);
    }
}

// Every log is filled once and timed in every round of every run. Form1's log and the bare rich
// edit control take a second to half a minute per stretch: one child per length makes all the
// runs' rounds, one after another. The bare edit control at a million lines takes two minutes
// per stretch: one child per length and run, the runs' rounds at the same time.
int parent(int runs) {
    struct Job {
        std::size_t kind, length;
        int run; // -1: every run's
        std::vector<std::string> args;
    };
    std::vector<Job> jobs;
    const std::string barrier = bench::barrier_name();
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const bool per_run = std::strcmp(kinds[k].name, "edit") == 0;
        for (int run = per_run ? 0 : -1; run < (per_run ? runs : 0); ++run)
            for (std::size_t l = 0; l < std::size(lengths); ++l) {
                const int stretches = per_run ? rounds : rounds * runs;
                const std::string group =
                    std::string(kinds[k].name) + (per_run ? std::to_string(run) : "");
                jobs.push_back({k,
                                l,
                                run,
                                {kinds[k].name, std::to_string(lengths[l]), barrier, "",
                                 std::to_string(stretches), group}});
            }
    }
    for (Job& j : jobs)
        j.args[3] = std::to_string(jobs.size());
    std::vector<std::vector<std::string>> args;
    for (const Job& j : jobs)
        args.push_back(j.args);
    const std::vector<bench::ChildResult> results = bench::run_children(args);
    bench::end_barrier(barrier);
    // figures[run][kind][length]
    std::vector<std::vector<std::vector<Figures>>> figures(
        static_cast<std::size_t>(runs),
        std::vector<std::vector<Figures>>(std::size(kinds),
                                          std::vector<Figures>(std::size(lengths))));
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const Job& job = jobs[j];
        const bench::ChildResult& c = results[j];
        const std::size_t stretches = job.run < 0 ? static_cast<std::size_t>(rounds * runs)
                                                  : static_cast<std::size_t>(rounds);
        if (!c.ok || !c.values.count("total_ms") || c.values.at("total_ms").size() < stretches) {
            bench::report_failure("appending, wine: " + job.args[0] + " at " + job.args[1],
                                  "reported", "the run failed: " + c.ending);
            return 1;
        }
        for (std::size_t s = 0; s < stretches; ++s) {
            const std::size_t run = job.run < 0 ? s / rounds : static_cast<std::size_t>(job.run);
            Figures& f = figures[run][job.kind][job.length];
            if (f.total_s.empty())
                f.lines = static_cast<int>(c.values.at("lines").at(0));
            f.total_s.push_back(c.values.at("total_ms")[s] / 1000);
            f.median_ms.push_back(c.values.at("median_ms")[s]);
            std::fprintf(stderr, "append run %zu: %s at %d lines: %.3f s for %d, median %.3f ms\n",
                         run + 1, job.args[0].c_str(), f.lines, f.total_s.back(), timed,
                         f.median_ms.back());
        }
    }
    for (int run = 0; run < runs; ++run) {
        bench::set_run(runs > 1 ? run + 1 : 0);
        report_run(figures[static_cast<std::size_t>(run)]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 6)
        return child(argv[1], std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                     argv[6]);
    return parent(bench::runs_asked(argc, argv));
}
