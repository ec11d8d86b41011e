// Under wine: a click as the user feels it, through each of the Windows bridge's back ends against
// the Windows stand-in alone. PRESET and Harmonics clicked on a shown Form1, the analyzer in real
// time, the whole click from the button to the last offline step, connecting included, as every
// click opens the analyzer anew. bench/windows-clicks.sh starts the fake instruments (a Linux
// build's, on loopback in a network namespace of its own) and names the sides in a file: one line
// each, name, label, the bridge's settings ("-" for the stand-in alone, the first line) and the
// start of an adapter that restarts when opened, in milliseconds (0 for none).
//
// Each side is a process of its own for the whole run; all sides click the same button at the
// same moment (they meet before every click), so all meet the same machine, and each ratio is
// taken against the stand-in's click of the same round. With --runs N, N runs of five rounds, in
// one set of processes.
#include "bench/support/bench_support.h"
#include "bench/support/click_figures.h"
#include "tests/support/sim_bus.h"
#include "ui/form.h"
#include "ui/win32/form1.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testing_support::SimBus;

namespace {

constexpr int rounds = 5; // in each run

const auto& buttons = bench::click_buttons;

struct Side {
    std::string name;
    std::string label;
    std::string settings; // the bridge's settings file; "-" for the stand-in alone
    double start_ms = 0;  // an adapter that restarts when opened: its start
};

std::vector<Side> read_sides(const std::string& file) {
    std::vector<Side> sides;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string field; std::getline(words, field, '\t');)
            fields.push_back(field);
        if (fields.size() != 4)
            return {};
        sides.push_back({fields[0], fields[1], fields[2], std::atof(fields[3].c_str())});
    }
    if (sides.empty() || sides[0].settings != "-")
        return {};
    return sides;
}

// A failure is said on the error output: no box waits for a person in a benchmark.
class QuietForm : public Form1 {
public:
    void show_error(const std::string& message) override {
        std::fprintf(stderr, "driver_click_bench: the window would show: %s\n", message.c_str());
    }
};

HWND control_named(const Form1& form, const char* name) {
    for (std::size_t i = 0; i < form::control_count; ++i)
        if (std::strcmp(form::controls[i].name, name) == 0)
            return form.control(i);
    return nullptr;
}

// The log's text without blanks and line ends, as a number: a SCPI socket's instrument ends its
// answers with a line feed, which the log shows as it came, and the rest must be the stand-in's.
double logged(const Form1& form) {
    HWND log = const_cast<Form1&>(form).results_log().hwnd();
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(log)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(log, text.data(), static_cast<int>(text.size()))));
    std::uint32_t hash = 2166136261u; // FNV-1a: exact in a double
    for (wchar_t c : text)
        if (!iswspace(c))
            hash = (hash ^ static_cast<std::uint32_t>(c)) * 16777619u;
    return static_cast<double>(hash);
}

// A click that never ends (a box of a driver's that nobody closes, a side that died and never
// comes to a meeting) ends its process after a few minutes, and then the others at their next
// meeting: the parent's table says which.
constexpr long long stuck_ns = 180'000'000'000LL;
std::atomic<long long> last_progress{0};

void watch() {
    std::thread([] {
        for (;;) {
            Sleep(1000);
            if (bench::monotonic_ns() - last_progress.load() > stuck_ns) {
                std::fprintf(stderr, "driver_click_bench: a side made no progress for %lld s\n",
                             stuck_ns / 1'000'000'000LL);
                std::fflush(stderr);
                ExitProcess(3);
            }
        }
    }).detach();
}

// ---- one side's process: a shown window on its driver, clicking at every meeting

int side_child(const std::string& file, std::size_t index, const std::string& barrier,
               int total_rounds) {
    last_progress = bench::monotonic_ns();
    watch();
    const std::vector<Side> sides = read_sides(file);
    if (index >= sides.size())
        return 2;
    const Side& side = sides[index];
    const bool alone = side.settings == "-";
    QuietForm form;
    if (!form.hwnd() || !control_named(form, buttons[0].name)) {
        std::fprintf(stderr, "driver_click_bench: the window could not be made (is DISPLAY set, "
                             "to a running X server?)\n");
        return 1;
    }
    form.show();
    form.process_events();
    // The model in real time wherever it runs (behind a fake, the script set it so); the
    // stand-in's trace off, as for a user.
    SimBus bus("time = \"real\"\n", alone ? testing_support::stand_in_library()
                                          : testing_support::in_build_dir("bridge/Gpib-32.dll"));
    testing_support::set_environment("GPIB_SIM_TRACE", "");
    if (!alone)
        testing_support::set_environment("ORVANEL_BRIDGE_SETTINGS", side.settings);
    int meeting = 0;
    for (int round = 0; round < total_rounds; ++round)
        for (const bench::ClickButton& b : buttons) {
            bench::meet(barrier + "-" + std::to_string(++meeting), static_cast<int>(sides.size()));
            last_progress = bench::monotonic_ns();
            const long long start = bench::monotonic_ns();
            SendMessageW(control_named(form, b.name), BM_CLICK, 0, 0);
            const double ms = static_cast<double>(bench::monotonic_ns() - start) / 1e6;
            last_progress = bench::monotonic_ns();
            bench::answer(std::string("ms_") + b.name, ms);
            bench::answer(std::string("logged_") + b.name, logged(form));
        }
    return 0;
}

// ---- the parent: the sides' processes, the rounds, the rows

struct Clicks {
    std::vector<double> ms, logged; // per round
};

void report_run(const std::vector<Side>& sides, const std::vector<std::vector<Clicks>>& clicks,
                const std::vector<std::string>& failed, int run) {
    const std::size_t first = static_cast<std::size_t>(run) * rounds;
    auto of_run = [&](const std::vector<double>& v) {
        return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(first),
                                   v.begin() + static_cast<std::ptrdiff_t>(first + rounds));
    };
    for (std::size_t b = 0; b < std::size(buttons); ++b)
        for (std::size_t i = 1; i < sides.size(); ++i) {
            const std::string figure = std::string("one click of ") + buttons[b].label +
                                       " through the Windows bridge, " + sides[i].label +
                                       ", button to the last offline step, wine";
            std::string why = !failed[i].empty() ? failed[i] : failed[0];
            const Clicks& alone = clicks[b][0];
            const Clicks& side = clicks[b][i];
            if (why.empty() &&
                (alone.ms.size() < first + rounds || side.ms.size() < first + rounds))
                why = "fewer clicks than rounds";
            for (std::size_t k = first; why.empty() && k < first + rounds; ++k)
                if (side.logged[k] != alone.logged[k])
                    why = std::string(buttons[b].label) + " logged other text than on the stand-in";
            if (why.empty())
                bench::report_clicks(figure, of_run(side.ms), of_run(alone.ms), sides[i].start_ms);
            else
                bench::report_failure(figure, bench::click_goal(sides[i].start_ms), why);
        }
    bench::note("the clients a user would pick instead, beside the Windows bridge under wine",
                "none: liblxi and pyvisa-py are Linux packages and run on neither Windows nor "
                "wine; their columns are in the Linux table of the bridge");
}

int parent(const std::string& file, int runs) {
    const std::vector<Side> sides = read_sides(file);
    if (sides.empty()) {
        std::fprintf(stderr,
                     "driver_click_bench: %s names no sides, the stand-in alone first "
                     "(run it through bench/windows-clicks.sh)\n",
                     file.c_str());
        return 2;
    }
    const std::string barrier = bench::barrier_name();
    std::vector<std::vector<std::string>> args;
    for (std::size_t i = 0; i < sides.size(); ++i)
        args.push_back({"side", file, std::to_string(i), barrier, std::to_string(rounds * runs)});
    const std::vector<bench::ChildResult> results = bench::run_children(args);
    // clicks[button][side]
    std::vector<std::vector<Clicks>> clicks(std::size(buttons), std::vector<Clicks>(sides.size()));
    std::vector<std::string> failed(sides.size());
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const bench::ChildResult& r = results[i];
        if (!r.ok)
            failed[i] =
                (i == 0 ? "the stand-in's side ended with " : "its side ended with ") + r.ending;
        for (std::size_t b = 0; b < std::size(buttons); ++b) {
            const auto ms = r.values.find(std::string("ms_") + buttons[b].name);
            const auto text = r.values.find(std::string("logged_") + buttons[b].name);
            if (ms != r.values.end() && text != r.values.end())
                clicks[b][i] = {ms->second, text->second};
        }
    }
    for (int run = 0; run < runs; ++run) {
        bench::set_run(runs > 1 ? run + 1 : 0);
        report_run(sides, clicks, failed, run);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 5 && std::strcmp(argv[1], "side") == 0)
        return side_child(argv[2], static_cast<std::size_t>(std::atoi(argv[3])), argv[4],
                          std::atoi(argv[5]));
    // The sides' file is the last argument, after --runs N.
    if (argc < 2 || std::strcmp(argv[argc - 1], "--runs") == 0) {
        std::fprintf(stderr, "usage: driver_click_bench [--runs N] SIDES_FILE\n");
        return 2;
    }
    return parent(argv[argc - 1], bench::runs_asked(argc, argv));
}
