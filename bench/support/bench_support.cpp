#include "bench/support/bench_support.h"

#include "bench/support/process.h"
#include "tests/support/sim_bus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sstream>

namespace bench {

namespace {

int current_run = 0;

// "ROW", or "ROW:2" for the rows of the second of several runs.
std::string row_tag() { return current_run ? "ROW:" + std::to_string(current_run) : "ROW"; }

} // namespace

void set_run(int run) { current_run = run; }

int runs_asked(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    return 1;
}

void report(const std::string& figure, const std::string& measured, const std::string& goal,
            double ratio, bool met, int decimals) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", row_tag().c_str(), figure.c_str(), measured.c_str(),
                goal.c_str(), fixed(ratio, decimals).c_str(), met ? "met" : "missed");
    std::fflush(stdout);
}

void note(const std::string& figure, const std::string& measured) {
    std::printf("%s\t%s\t%s\treported\t-\t-\n", row_tag().c_str(), figure.c_str(),
                measured.c_str());
    std::fflush(stdout);
}

void report_failure(const std::string& figure, const std::string& goal, const std::string& why) {
    std::printf("%s\t%s\tnot measured: %s\t%s\t-\tmissed\n", row_tag().c_str(), figure.c_str(),
                why.c_str(), goal.c_str());
    std::fflush(stdout);
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string spread(const std::vector<double>& values, int decimals) {
    return fixed(percentile(values, 0), decimals) + " / " + fixed(median(values), decimals) +
           " / " + fixed(percentile(values, 100), decimals);
}

std::string thousands(long long n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(a[i] / b[i]);
    return r;
}

std::vector<int> mirrored_order(int kinds, int rounds) {
    std::vector<int> order;
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < kinds; ++k)
            order.push_back(r % 2 == 0 ? k : kinds - 1 - k);
    return order;
}

std::vector<std::u16string> answer_lines(int count) {
    std::vector<std::u16string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char text[128];
        std::snprintf(text, sizeof text, "%d.5 MZ, -%d.%d DB", 30 + i % 2970, 40 + i % 50, i % 10);
        std::u16string line(text, text + std::strlen(text));
        line.resize(100, u' ');
        lines.push_back(line + u"\r\n");
    }
    return lines;
}

double median(std::vector<double> values) { return percentile(std::move(values), 50); }

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double mean(const std::vector<double>& values) {
    if (values.empty())
        return std::nan("");
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

void read_answers(ChildResult& result) {
    std::istringstream lines(result.output);
    std::string key;
    double value;
    while (lines >> key >> value)
        result.values[key].push_back(value);
}

void answer(const std::string& key, double value) {
    std::printf("%s %.6f\n", key.c_str(), value);
    std::fflush(stdout);
}

std::vector<ChildResult> run_children(const std::vector<std::vector<std::string>>& args) {
    std::vector<Spawned> spawned;
    for (const auto& a : args)
        spawned.push_back(spawn(a, nullptr));
    std::vector<ChildResult> results;
    for (const Spawned& s : spawned)
        results.push_back(collect(s));
    return results;
}

ChildResult run_child(const std::vector<std::string>& args, long long* start_ns) {
    return collect(spawn(args, start_ns));
}

} // namespace bench

namespace testing_support {

// A benchmark runs no test: its buses' folders are named by the run alone.
std::string running_test_name() { return {}; }

} // namespace testing_support
