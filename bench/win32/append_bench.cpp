// Under wine: 10,000 lines appended to a shown Form1, beside a bare edit control of the log's
// size fed the same lines the same way (replace the selection, show the caret). Wine's edit
// control is slow per append, hence fewer lines than on Linux.
#include "bench/support/bench_support.h"
#include "bench/win32/bare.h"
#include "ui/win32/form1.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int line_count = 10000;
constexpr int stretch = 1000; // appends in the first and in the last stretch
constexpr int rounds = 3;     // side-by-side runs of each

double seconds_since(long long start_ns) {
    return static_cast<double>(bench::monotonic_ns() - start_ns) / 1e9;
}

// Appends every line through `append`, timing the whole, the first and the last stretch; then
// the window's repaint, which belongs to the day as well.
void timed_appends(const std::function<void(const std::u16string&)>& append,
                   const std::function<void()>& repaint) {
    const std::vector<std::u16string> lines = bench::answer_lines(line_count);
    double first = 0, last = 0;
    const long long start = bench::monotonic_ns();
    for (int i = 0; i < line_count; ++i) {
        if (i == line_count - stretch)
            last = -seconds_since(start);
        append(lines[static_cast<std::size_t>(i)]);
        if (i == stretch - 1)
            first = seconds_since(start);
    }
    last += seconds_since(start);
    repaint();
    bench::answer("total_s", seconds_since(start));
    bench::answer("first_s", first);
    bench::answer("last_s", last);
}

int form1_child() {
    Form1 form;
    form.show();
    form.process_events();
    timed_appends([&form](const std::u16string& line) { form.append_result(line); },
                  [&form] { form.process_events(); });
    return 0;
}

int bare_child() {
    HWND edit = bare::edit();
    if (!edit)
        return 1;
    HWND dialog = GetParent(edit);
    bare::pump_pending(dialog);
    timed_appends(
        [edit](const std::u16string& line) {
            SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
            SendMessageW(edit, EM_SCROLLCARET, 0, 0);
        },
        [dialog] { bare::pump_pending(dialog); });
    return 0;
}

int parent() {
    const std::string total_figure = "appending 10,000 lines to Form1, wine, total time";
    const std::string drift_figure = "appending, wine: last 1,000 appends against the first 1,000";
    const std::string drift_goal = "<= 1.3 x";
    std::vector<double> form_total, bare_total, ratio, drift, bare_drift;
    for (int r = 0; r < rounds; ++r) {
        // Both at the same time, each in a process of its own, so that whatever else the
        // machine does meanwhile weighs on both alike; the ratio is taken round by round.
        std::vector<bench::ChildResult> pair = bench::run_children({{"form1"}, {"bare"}});
        const bench::ChildResult& form = pair[0];
        const bench::ChildResult& bare = pair[1];
        if (!form.ok || !bare.ok || !form.values.count("last_s") || !bare.values.count("last_s")) {
            const std::string why = !form.ok ? "the Form1 run failed" : "the bare run failed";
            bench::report_failure(total_figure, "reported", why);
            bench::report_failure(drift_figure, drift_goal, why);
            return 1;
        }
        form_total.push_back(form.values.at("total_s").at(0));
        bare_total.push_back(bare.values.at("total_s").at(0));
        ratio.push_back(form_total.back() / bare_total.back());
        drift.push_back(form.values.at("last_s").at(0) / form.values.at("first_s").at(0));
        bare_drift.push_back(bare.values.at("last_s").at(0) / bare.values.at("first_s").at(0));
        std::fprintf(stderr, "append round %d: Form1 %.3f s, bare %.3f s, drift %.2f (bare %.2f)\n",
                     r + 1, form_total.back(), bare_total.back(), drift.back(), bare_drift.back());
    }
    bench::note(total_figure, bench::fixed(bench::median(form_total), 3) + " s (bare EDIT " +
                                  bench::fixed(bench::median(bare_total), 3) + " s; " +
                                  bench::fixed(bench::median(ratio), 3) + " x, median of " +
                                  std::to_string(rounds) + " side-by-side rounds)");
    const double d = bench::median(drift);
    bench::report(drift_figure,
                  bench::fixed(d, 2) + " x (bare EDIT " +
                      bench::fixed(bench::median(bare_drift), 2) + " x)",
                  drift_goal, d / 1.3, d <= 1.3);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "form1") == 0)
        return form1_child();
    if (argc > 1 && std::strcmp(argv[1], "bare") == 0)
        return bare_child();
    return parent();
}
