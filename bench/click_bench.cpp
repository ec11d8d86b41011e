// One click of each button on the stand-in in virtual time: no sweep time and no pauses, so
// what is left is the program's own work per click, the bus calls and the log included.
#include "bench/support/bench_support.h"
#include "bench/support/shown_form.h"
#include "tests/support/sim_bus.h"

#include <QPushButton>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int clicks = 1000;

// The window with its pauses taken out: the preset's 1.5 s and the status wait's 10 ms polls
// would otherwise be all there is to see.
class NoDelayForm : public Form1 {
public:
    void pause_ms(int) override {}
};

std::string replies(const std::string& key, const std::vector<std::string>& per_click) {
    std::string list = "\"" + key + "\" = [";
    bool first = true;
    for (int i = 0; i < clicks + 10; ++i)
        for (const std::string& r : per_click) {
            list += (first ? "\"" : ", \"") + r + "\"";
            first = false;
        }
    return list + "]\n";
}

// Answers for every click: a three-group spurious table, three harmonics, eight marker levels,
// and an operation end at the first poll of each of the table's three waits.
std::string scenario() {
    return "time = \"virtual\"\n[replies]\n" + replies("*STB?", {"128", "128", "128"}) +
           replies("SPURI?",
                   {"3", "2", "1012.5 MZ, -61.2 DB", "1500.0 MZ, -65.0 DB", "1",
                    "2030.0 MZ, -70.4 DB", "2", "2400.0 MZ, -71.0 DB", "2800.0 MZ, -72.5 DB"}) +
           replies("HARM?",
                   {"3", "2000.0 MZ, -10.1 DB", "4000.0 MZ, -45.2 DB", "6000.0 MZ, -52.8 DB"}) +
           replies("MFL?",
                   {"-10.5", "-11.0", "-11.5", "-12.0", "-12.5", "-13.0", "-13.5", "-14.0"});
}

NoDelayForm* form = nullptr;

void click(benchmark::State& state, const char* name) {
    QPushButton* button = form->findChild<QPushButton*>(QString::fromLatin1(name));
    for (auto _ : state)
        button->click();
}

// Keeps the console table on stderr and the mean wall time per click for the results table.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> mean_us;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            mean_us[run.run_name.function_name] =
                run.GetAdjustedRealTime() *
                (run.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    NoDelayForm window;
    bench::show_and_wait(window);
    form = &window;
    testing_support::SimBus bus(scenario());
    // The stand-in reads its settings at the first call: no trace file, whose writes are the
    // stand-in's cost and not the program's.
    unsetenv("GPIB_SIM_TRACE");

    const char* buttons[] = {"Command1", "Command2", "Command3", "Command4"};
    for (const char* name : buttons)
        benchmark::RegisterBenchmark(name, click, name)
            ->Iterations(clicks)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    Collector collector;
    collector.SetOutputStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);

    const char* operations[] = {"preset", "spurious table", "harmonics", "fixed frequencies"};
    for (int i = 0; i < 3; ++i)
        bench::note(std::string("one click of ") + buttons[i] + " (" + operations[i] +
                        "), mean of 1,000",
                    bench::fixed(collector.mean_us[buttons[i]], 1) + " us");
    const double c4 = collector.mean_us["Command4"];
    bench::report("one click of Command4 (fixed frequencies), mean of 1,000",
                  bench::fixed(c4, 1) + " us", "< 2000 us", c4 / 2000, c4 < 2000);
    return 0;
}
