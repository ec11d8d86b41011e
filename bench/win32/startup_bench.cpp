// Start-up: from the process's start to the first paint of the program's window, and the
// working set then, beside a bare window with the same five controls. The program's own
// wWinMain (ui/win32/main.cpp, compiled here under another name) builds and shows Form1, so what
// is timed is exactly what the program does; a message hook of this harness only watches for the
// window's painting to be done, then ends the process. With --runs N, N runs one after another.
#include "bench/support/bench_support.h"
#include "bench/win32/bare.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The program's entry, declared as the system's headers declare wWinMain.
extern "C" int WINAPI orvanel_wWinMain(HINSTANCE, HINSTANCE, PWSTR, int);

namespace {

constexpr int runs = 20; // of each, in mirrored rounds
constexpr UINT probe_message = WM_APP + 0x3a7;

// After a paint the thread posts itself a probe; the probe arrives in the message loop once
// that paint has been handled, and when no window of the thread waits to be painted any more,
// the window is on the screen. (A probe that finds a paint pending posts no other: posted
// messages come before paints, so it would keep the paint waiting. The paint posts the next.)
void finish_if_painted() {
    if ((HIWORD(GetQueueStatus(QS_PAINT)) & QS_PAINT) != 0)
        return;
    bench::answer("paint_ms", static_cast<double>(bench::monotonic_ns()) / 1e6);
    bench::answer("rss_kib", static_cast<double>(bench::resident_kib()));
    ExitProcess(0);
}

void probe() { PostThreadMessageW(GetCurrentThreadId(), probe_message, 0, 0); }

LRESULT CALLBACK watch_taken(int code, WPARAM removed, LPARAM lparam) {
    auto* msg = reinterpret_cast<MSG*>(lparam);
    if (code == HC_ACTION && removed == PM_REMOVE) {
        if (msg->message == WM_PAINT) {
            probe();
        } else if (msg->message == probe_message) {
            msg->message = WM_NULL;
            finish_if_painted();
        }
    }
    return CallNextHookEx(nullptr, code, removed, lparam);
}

// The system paints a frame alone, or a window it has painted inside UpdateWindow, by sending
// the paint messages rather than posting them.
LRESULT CALLBACK watch_sent(int code, WPARAM sent, LPARAM lparam) {
    const UINT message = reinterpret_cast<const CWPRETSTRUCT*>(lparam)->message;
    if (code == HC_ACTION && (message == WM_PAINT || message == WM_NCPAINT))
        probe();
    return CallNextHookEx(nullptr, code, sent, lparam);
}

// The bare window, and two steps towards Form1 that show where its cost lies: with the
// program's fonts, and with its fonts and its controls' descriptions.
enum class Bare { window, fonts, described };

int bare_main(Bare kind) {
    HWND window = bare::five_control_window();
    if (!window)
        return 1;
    if (kind != Bare::window)
        bare::use_the_program_fonts(window);
    if (kind == Bare::described)
        bare::describe(window);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    return bare::pump_until_quit(window);
}

double ratio_median(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i)
        r.push_back(a[i] / b[i]);
    return bench::median(r);
}

// A start that has not painted in this long says so and ends, so that the run is not held up
// for ever and the table can say what happened.
constexpr DWORD paint_deadline_ms = 60000;
// A start that gives no paint report is made again in its place, this often at most.
constexpr int attempts = 3;

DWORD WINAPI watchdog(void*) {
    Sleep(paint_deadline_ms);
    bench::answer("no_paint_after_ms", paint_deadline_ms);
    ExitProcess(3);
}

// How a start that gave no paint report ended, in a few words for the table.
std::string what_happened(const bench::ChildResult& r) {
    std::string why = r.values.count("no_paint_after_ms")
                          ? "no paint within " + std::to_string(paint_deadline_ms / 1000) + " s"
                          : "no paint report, " + r.ending;
    // What it wrote besides the watchdog's own answer.
    std::string said;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.rfind("no_paint_after_ms", 0) != 0)
            said += (said.empty() ? "" : " ") + line;
    }
    if (!said.empty())
        why += " (it wrote \"" + said.substr(0, 200) + "\")";
    return why;
}

void one_run() {
    const std::string time_figure = "start-up to first paint, wine";
    const std::string memory_figure = "working set at first paint, wine";
    const std::string g = "<= 1.05 x bare five-control window";
    const char* kinds[] = {"form1", "bare", "fonts", "described"};
    std::vector<double> ms[4], kib[4];
    std::vector<std::string> failures;
    // Mirrored rounds: whichever start follows another gains from what it left warm, and each
    // kind follows each other as often as it goes before it.
    int position = 0;
    for (int kind : bench::mirrored_order(4, runs)) {
        const int round = position++ / 4 + 1;
        bool painted = false;
        for (int attempt = 0; attempt < attempts && !painted; ++attempt) {
            long long start_ns = 0;
            bench::ChildResult r = bench::run_child({kinds[kind]}, &start_ns);
            painted = r.values.count("paint_ms") && r.values.count("rss_kib");
            if (painted) {
                ms[kind].push_back(r.values["paint_ms"].at(0) -
                                   static_cast<double>(start_ns) / 1e6);
                kib[kind].push_back(r.values["rss_kib"].at(0));
            }
            if (!painted || !r.ok) {
                const std::string why = std::string(kinds[kind]) + " in round " +
                                        std::to_string(round) + ": " +
                                        (painted ? "painted, then " + r.ending : what_happened(r));
                std::fprintf(stderr, "startup_bench: a start of %s\n", why.c_str());
                failures.push_back(why);
            }
        }
        if (!painted) {
            const std::string why = std::string("a start of ") + kinds[kind] + " failed " +
                                    std::to_string(attempts) + " times in round " +
                                    std::to_string(round) + "; the last: " + failures.back();
            bench::report_failure(time_figure, g, why);
            bench::report_failure(memory_figure, g, why);
            return;
        }
    }
    // Ratios round by round, then their median: a stretch of load on the machine weighs on both
    // sides of a ratio alike.
    const double t = ratio_median(ms[0], ms[1]), m = ratio_median(kib[0], kib[1]);
    bench::report(time_figure,
                  bench::fixed(bench::median(ms[0]), 1) + " ms (bare " +
                      bench::fixed(bench::median(ms[1]), 1) + " ms), medians of " +
                      std::to_string(runs) + " mirrored rounds; ratio min / median / max " +
                      bench::spread(bench::ratios(ms[0], ms[1]), 3),
                  g, t, t <= 1.05);
    bench::report(memory_figure,
                  bench::fixed(bench::median(kib[0]) / 1024, 1) + " MiB (bare " +
                      bench::fixed(bench::median(kib[1]) / 1024, 1) + " MiB)",
                  g, m, m <= 1.05);
    bench::note(time_figure + ": bare with the program's fonts; and with the descriptions",
                bench::fixed(bench::median(ms[2]), 1) + " ms; " +
                    bench::fixed(bench::median(ms[3]), 1) + " ms (Form1 " +
                    bench::fixed(ratio_median(ms[0], ms[2]), 3) + " x; " +
                    bench::fixed(ratio_median(ms[0], ms[3]), 3) + " x)");
    bench::note(memory_figure + ": bare with the program's fonts; and with the descriptions",
                bench::fixed(bench::median(kib[2]) / 1024, 1) + " MiB; " +
                    bench::fixed(bench::median(kib[3]) / 1024, 1) + " MiB (Form1 " +
                    bench::fixed(ratio_median(kib[0], kib[2]), 3) + " x; " +
                    bench::fixed(ratio_median(kib[0], kib[3]), 3) + " x)");
    // A start that went wrong is made again in its place, and the table says so.
    std::string said;
    for (const std::string& f : failures)
        said += (said.empty() ? "" : "; ") + f;
    bench::note("start-up, wine: starts that went wrong, of " + std::to_string(4 * runs),
                failures.empty() ? "none" : said + " (each made again in its place)");
}

// Several runs one after another: a run is some eighty starts, half a minute.
int parent(int run_count) {
    for (int run = 1; run <= run_count; ++run) {
        bench::set_run(run_count > 1 ? run : 0);
        one_run();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "form1" || mode == "bare" || mode == "fonts" || mode == "described") {
        const DWORD thread = GetCurrentThreadId();
        HANDLE deadline = CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
        if (deadline)
            CloseHandle(deadline);
        if (!SetWindowsHookExW(WH_GETMESSAGE, watch_taken, nullptr, thread) ||
            !SetWindowsHookExW(WH_CALLWNDPROCRET, watch_sent, nullptr, thread))
            return 1;
        if (mode != "form1")
            return bare_main(mode == "bare"    ? Bare::window
                             : mode == "fonts" ? Bare::fonts
                                               : Bare::described);
        wchar_t no_arguments[] = L"";
        return orvanel_wWinMain(GetModuleHandleW(nullptr), nullptr, no_arguments, SW_SHOWDEFAULT);
    }
    return parent(bench::runs_asked(argc, argv));
}
