// What every benchmark shares: the rows of the results table, child processes, memory readings.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

// One row of the results table, in the form bench/run.sh collects:
// ROW <tab> figure <tab> measured <tab> goal <tab> ratio <tab> met|missed
// The ratio is shown with `decimals` decimals: four where a goal lies on 1.0 and a tie shows.
void report(const std::string& figure, const std::string& measured, const std::string& goal,
            double ratio, bool met, int decimals = 3);
// Where one program makes several runs' figures at once (sharing what is costly to prepare),
// the rows that follow belong to run `run` (1, 2 ...) and are marked "ROW:run"; 0, the
// default, marks them "ROW".
void set_run(int run);
// The count after "--runs" on the command line, else 1.
int runs_asked(int argc, char** argv);
// A figure that is reported without a goal.
void note(const std::string& figure, const std::string& measured);
// A figure that could not be measured: the run goes on and the table says why.
void report_failure(const std::string& figure, const std::string& goal, const std::string& why);

std::string fixed(double value, int decimals);
// "min / median / max" of the values, each with `decimals` decimals.
std::string spread(const std::vector<double>& values, int decimals);
// 1000000 as "1,000,000".
std::string thousands(long long n);
// a[i] / b[i], pair by pair: a stretch of load on the machine weighs on both sides alike.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b);
// The order of `kinds` kinds of start over `rounds` rounds, mirrored every other round (0 1 2,
// 2 1 0, 0 1 2 ...), so that each kind follows each other kind as often as it goes before it.
std::vector<int> mirrored_order(int kinds, int rounds);

// Answer lines as read_and_log logs them: 100 characters, blank-padded, then CR LF.
std::vector<std::u16string> answer_lines(int count);

double median(std::vector<double> values);
// Nearest-rank percentile, p in (0, 100].
double percentile(std::vector<double> values, double p);
double mean(const std::vector<double>& values);

// Resident and peak resident memory of this process, in KiB (the working set on Windows).
long resident_kib();
long peak_resident_kib();

// The monotonic clock in nanoseconds (CLOCK_MONOTONIC, on Windows the performance counter):
// the same clock in every process of the machine.
long long monotonic_ns();

// A child's answer: its "key value" lines, and whether it ended with status 0.
struct ChildResult {
    bool ok = false;
    // How it ended, for a message where it failed: "exit status 3", "signal 11",
    // "exit code 0xC0000005".
    std::string ending;
    std::string output;
    std::map<std::string, std::vector<double>> values;
};

// Starts this executable again once per argument list, all at the same time, and waits for all.
std::vector<ChildResult> run_children(const std::vector<std::vector<std::string>>& args);
// One child on its own; `start_ns` receives the moment just before it was spawned.
ChildResult run_child(const std::vector<std::string>& args, long long* start_ns = nullptr);
// Fills a child's values from its output's "key value" lines.
void read_answers(ChildResult& result);
// A name for a barrier that the children of one run_children call meet at, new at every call.
std::string barrier_name();
// For a child: waits until `count` children have come to the barrier `name`, so that what each
// times starts when every one has done its untimed preparation, and none is timed while another
// still prepares. The parent removes the barrier with end_barrier once the children have ended.
void meet(const std::string& name, int count);
void end_barrier(const std::string& name);
// For a child: one "key value" line of its answer.
void answer(const std::string& key, double value);

} // namespace bench
