// A long day of answers: 100,000 lines appended to a shown Form1, beside a bare QPlainTextEdit
// of the same size fed the same lines by cursor insertion; then what an append costs as the log
// grows: both filled to 10,000, 100,000 and 1,000,000 lines (quickly, in large pieces, untimed),
// then 10,000 more appends timed, a stretch of a third of a second or more.
#include "bench/support/bench_support.h"
#include "bench/support/shown_form.h"
#include "ui/qt/form1.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int line_count = 100000;
constexpr int window = 1000; // appends in the first and in the last stretch
constexpr int rounds = 5;    // side-by-side runs of each
constexpr int axis_rounds = 3;
constexpr int axis_timed = 10000; // appends timed at each length
constexpr int lengths[] = {10000, 100000, 1000000};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Appends every line through `append`, timing the whole, the first and the last stretch.
void timed_appends(const std::function<void(const std::u16string&)>& append) {
    const std::vector<std::u16string> lines = bench::answer_lines(line_count);
    const long base_kib = bench::resident_kib();
    using clock = std::chrono::steady_clock;
    double first = 0, last = 0;
    const auto start = clock::now();
    for (int i = 0; i < line_count; ++i) {
        if (i == line_count - window)
            last = -seconds_since(start);
        append(lines[static_cast<std::size_t>(i)]);
        if (i == window - 1)
            first = seconds_since(start);
    }
    const double total = seconds_since(start);
    last += total;
    // The repaint after the burst belongs to the day as well.
    QCoreApplication::processEvents();
    bench::answer("total_s", total);
    bench::answer("first_s", first);
    bench::answer("last_s", last);
    bench::answer("bytes_per_line",
                  static_cast<double>(bench::peak_resident_kib() - base_kib) * 1024.0 / line_count);
}

int form1_child(int argc, char** argv) {
    QApplication app(argc, argv);
    Form1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    timed_appends([&form](const std::u16string& line) { form.append_result(line); });
    return 0;
}

int bare_child(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.resize(533, 293);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit))
        return 1;
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    timed_appends([&cursor](const std::u16string& line) {
        cursor.insertText(QString::fromStdU16String(line));
    });
    return 0;
}

// The appends at one length: their time, the repaint after them included.
void axis_appends(const std::function<void(const std::u16string&)>& append) {
    const std::vector<std::u16string> lines = bench::answer_lines(axis_timed);
    const auto start = std::chrono::steady_clock::now();
    for (const std::u16string& line : lines)
        append(line);
    QCoreApplication::processEvents();
    bench::answer("axis_s", seconds_since(start));
}

// Fills, then meets the other children at `barrier`, of `count`, before anything is timed.
int axis_child(int argc, char** argv, bool form1, int lines, const std::string& barrier,
               int count) {
    QApplication app(argc, argv);
    if (form1) {
        Form1 form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return 1;
        bench::fill(bench::log_of(form), lines);
        bench::meet(barrier, count);
        axis_appends([&form](const std::u16string& line) { form.append_result(line); });
        return 0;
    }
    QPlainTextEdit edit;
    edit.resize(533, 293);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit))
        return 1;
    bench::fill(edit, lines);
    bench::meet(barrier, count);
    QTextCursor cursor = edit.textCursor();
    axis_appends([&cursor](const std::u16string& line) {
        cursor.insertText(QString::fromStdU16String(line));
    });
    return 0;
}

// Form1 and the bare text box at every length, all side by side, three rounds; the growth is
// the longest log's stretch against the shortest's, round by round.
void report_axis() {
    const std::size_t n = std::size(lengths);
    std::vector<std::vector<std::string>> jobs;
    for (const char* kind : {"form1-at", "bare-at"})
        for (int lines : lengths)
            jobs.push_back({kind, std::to_string(lines)});
    std::vector<std::vector<double>> seconds(jobs.size());
    for (int r = 0; r < axis_rounds; ++r) {
        const std::string barrier = bench::barrier_name();
        std::vector<std::vector<std::string>> round = jobs;
        for (std::vector<std::string>& job : round)
            job.insert(job.end(), {barrier, std::to_string(jobs.size())});
        const std::vector<bench::ChildResult> results = bench::run_children(round);
        bench::end_barrier(barrier);
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            if (!results[j].ok || !results[j].values.count("axis_s"))
                return bench::report_failure("appending at " + jobs[j][1] + " lines", "reported",
                                             "the " + jobs[j][0] + " run failed");
            seconds[j].push_back(results[j].values.at("axis_s").at(0));
        }
    }
    auto per_append_us = [](std::vector<double> s) {
        for (double& v : s)
            v *= 1e6 / axis_timed;
        return bench::spread(s, 1);
    };
    for (std::size_t l = 0; l < n; ++l)
        bench::note("appending at " + bench::thousands(lengths[l]) +
                        " lines: one append, min / median / max of " + std::to_string(axis_rounds) +
                        " rounds of " + bench::thousands(axis_timed),
                    "Form1 " + per_append_us(seconds[l]) + " us; bare " +
                        per_append_us(seconds[n + l]) + " us");
    const std::vector<double> growth = bench::ratios(seconds[n - 1], seconds[0]);
    const std::vector<double> bare_growth = bench::ratios(seconds[2 * n - 1], seconds[n]);
    const double g = bench::median(growth);
    bench::report("appending: 10,000 appends at 1,000,000 lines against 10,000 at 10,000",
                  bench::spread(growth, 2) + " x, min / median / max (bare " +
                      bench::spread(bare_growth, 2) + " x)",
                  "<= 1.3 x", g / 1.3, g <= 1.3);
}

int parent() {
    const std::string figure_total = "appending 100,000 lines to Form1, total time";
    const std::string figure_memory = "appending, peak memory per line";
    const std::string goal_total = "<= 1.05 x bare QPlainTextEdit";
    const std::string goal_memory = "<= 1000 bytes";
    std::vector<double> form_total, bare_total, ratio, drift, memory, bare_drift;
    for (int r = 0; r < rounds; ++r) {
        // Both at the same time, each in a process and on a core of its own: whatever else the
        // machine does meanwhile weighs on both alike, and the ratio is taken round by round.
        std::vector<bench::ChildResult> pair = bench::run_children({{"form1"}, {"bare"}});
        const bench::ChildResult& form = pair[0];
        const bench::ChildResult& bare = pair[1];
        if (!form.ok || !bare.ok) {
            const std::string why = !form.ok ? "the Form1 run failed" : "the bare run failed";
            bench::report_failure(figure_total, goal_total, why);
            bench::report_failure(figure_memory, goal_memory, why);
            return 1;
        }
        form_total.push_back(form.values.at("total_s").at(0));
        bare_total.push_back(bare.values.at("total_s").at(0));
        ratio.push_back(form_total.back() / bare_total.back());
        drift.push_back(form.values.at("last_s").at(0) / form.values.at("first_s").at(0));
        bare_drift.push_back(bare.values.at("last_s").at(0) / bare.values.at("first_s").at(0));
        memory.push_back(form.values.at("bytes_per_line").at(0));
        std::fprintf(
            stderr,
            "append round %d: Form1 %.3f s, bare %.3f s, drift %.2f (bare %.2f), %.0f B/line\n",
            r + 1, form_total.back(), bare_total.back(), drift.back(), bare_drift.back(),
            memory.back());
    }
    const double ft = bench::median(form_total), bt = bench::median(bare_total);
    const double q = bench::median(ratio);
    bench::report(figure_total,
                  bench::fixed(ft, 3) + " s (bare " + bench::fixed(bt, 3) +
                      " s); ratio: median of " + std::to_string(rounds) + " side-by-side rounds",
                  goal_total, q, q <= 1.05);
    const double m = bench::median(memory);
    bench::report(figure_memory, bench::fixed(m, 0) + " bytes", goal_memory, m / 1000, m <= 1000);
    report_axis();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 1 && std::strcmp(argv[1], "form1") == 0)
        return form1_child(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "bare") == 0)
        return bare_child(argc, argv);
    if (argc > 4 && std::strstr(argv[1], "-at"))
        return axis_child(argc, argv, std::strcmp(argv[1], "form1-at") == 0, std::atoi(argv[2]),
                          argv[3], std::atoi(argv[4]));
    return parent();
}
