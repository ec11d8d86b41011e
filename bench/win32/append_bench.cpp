// Under wine: what one append costs as the log grows. Form1's log, a bare edit control and a bare
// rich edit control in plain-text mode, each of the log's size and font and shown, are filled to
// 10,000, 100,000 and 1,000,000 lines (quickly, in large pieces, untimed), then take 1,000 more
// answer lines one by one the way the window appends them (replace the selection, show the
// caret), timed; then the window's repaint, which belongs to the appends as well. All nine run
// side by side, each in a process of its own, three rounds; all fill first, and none is timed
// while another still fills.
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

// Fills, then meets the other children at `barrier`, of `count`, before anything is timed.
int child(const std::string& kind, int lines, const std::string& barrier, int count) {
    if (kind == "form1") {
        Form1 form;
        form.show();
        form.process_events();
        bench::answer("lines", bare::fill(form.results_log().hwnd(), lines));
        form.process_events();
        bench::meet(barrier, count);
        timed_appends([&form](const std::u16string& line) { form.append_result(line); },
                      [&form] { form.process_events(); });
        return 0;
    }
    HWND log = bare::edit(kind == "edit" ? L"EDIT" : bare::log_class());
    if (!log)
        return 1;
    HWND dialog = GetParent(log);
    bench::answer("lines", bare::fill(log, lines));
    bare::pump_pending(dialog);
    bench::meet(barrier, count);
    timed_appends(
        [log](const std::u16string& line) {
            SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
            SendMessageW(log, EM_SCROLLCARET, 0, 0);
        },
        [dialog] { bare::pump_pending(dialog); });
    return 0;
}

struct Figures {
    std::vector<double> total_s, median_ms;
    int lines = 0; // the fewest any round reached
};

int parent() {
    std::vector<std::vector<std::string>> jobs;
    for (const Kind& k : kinds)
        for (int n : lengths)
            jobs.push_back({k.name, std::to_string(n)});
    const std::size_t length_count = std::size(lengths);
    std::vector<Figures> figures(jobs.size());
    for (Figures& f : figures)
        f.lines = lengths[std::size(lengths) - 1];
    for (int r = 0; r < rounds; ++r) {
        const std::string barrier = bench::barrier_name();
        std::vector<std::vector<std::string>> round = jobs;
        for (std::vector<std::string>& job : round)
            job.insert(job.end(), {barrier, std::to_string(jobs.size())});
        const std::vector<bench::ChildResult> results = bench::run_children(round);
        bench::end_barrier(barrier);
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            const bench::ChildResult& c = results[j];
            if (!c.ok || !c.values.count("total_ms")) {
                bench::report_failure("appending, wine: " + jobs[j][0] + " at " + jobs[j][1],
                                      "reported", "the run failed");
                return 1;
            }
            figures[j].total_s.push_back(c.values.at("total_ms").at(0) / 1000);
            figures[j].median_ms.push_back(c.values.at("median_ms").at(0));
            figures[j].lines =
                std::min(figures[j].lines, static_cast<int>(c.values.at("lines")[0]));
            std::fprintf(stderr, "append round %d: %s at %d lines: %.3f s for %d, median %.3f ms\n",
                         r + 1, jobs[j][0].c_str(), static_cast<int>(c.values.at("lines")[0]),
                         figures[j].total_s.back(), timed, figures[j].median_ms.back());
        }
    }
    // One row per length: the three side by side, min / median / max over the rounds.
    for (std::size_t l = 0; l < length_count; ++l) {
        std::string measured;
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const Figures& f = figures[k * length_count + l];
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
        const Figures& shortest = figures[k * length_count];
        const Figures& longest = figures[k * length_count + length_count - 1];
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
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 4)
        return child(argv[1], std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
    return parent();
}
