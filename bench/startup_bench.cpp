// Start-up: from the process's start to the first paint of the program's window, and the
// resident memory then, beside a bare Qt window with the same widgets. The program's own
// main (ui/qt/main.cpp, compiled here under another name) builds and shows Form1, so what is timed
// is exactly what the program does; a start-up routine of this harness only watches for the
// first paint of a top-level window, then ends the process. The same starts are also counted in
// instructions under callgrind, which the machine's load does not move.
#include "bench/support/bench_support.h"
#include "bench/support/process.h"
#include "ui/form.h"

#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

int orvanel_main(int argc, char** argv);

namespace {

constexpr int runs = 40; // of each, in mirrored rounds

bool probing = false;

class FirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            m_seen = true;
            // After this paint and the flush that follows it: the window is on the screen.
            QTimer::singleShot(0, [] {
                bench::answer("paint_ms", static_cast<double>(bench::monotonic_ns()) / 1e6);
                bench::answer("rss_kib", static_cast<double>(bench::resident_kib()));
                // Ended here, so that an instruction count stops at the paint too.
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

void install_probe() {
    if (probing)
        QCoreApplication::instance()->installEventFilter(new FirstPaint(qApp));
}

// The bare window: Form1's five widgets, captions, geometry, window flags and the log's font on
// plain Qt widgets, without anything of Form1's own (the log's settings, the accessible texts,
// the tab order, the key filter, the program's start-up checks). The empty window beside it, with
// the flags and size alone, draws no text and so never loads the font configuration: it shows what
// any window with captions costs.
enum class Bare { same_widgets, empty };

int bare_main(int argc, char** argv, Bare kind) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window.setWindowTitle(QString::fromUtf16(form::caption));
    window.setFixedSize(form::to_pixels(form::client_width, 96),
                        form::to_pixels(form::client_height, 96));
    for (const form::Control& c : form::controls) {
        if (kind == Bare::empty)
            break;
        QWidget* widget = nullptr;
        if (c.kind == form::Kind::results_log) {
            widget = new QPlainTextEdit(&window);
            // The log's face and size, as the form has them: finding the face (or, where it is
            // missing, its substitute) is the toolkit's cost of showing that text box.
            QFont font(QString::fromUtf16(form::log_font.face), form::log_font.points);
            font.setStyleHint(QFont::SansSerif);
            widget->setFont(font);
        } else
            widget = new QPushButton(QString::fromUtf16(c.caption), &window);
        widget->setGeometry(form::to_pixels(c.left, 96), form::to_pixels(c.top, 96),
                            form::to_pixels(c.width, 96), form::to_pixels(c.height, 96));
    }
    window.show();
    return app.exec();
}

struct Starts {
    std::vector<double> ms, kib;
};

// Ratios round by round, then their median: a stretch of load on the machine weighs on both
// sides of a ratio alike.
double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i)
        r.push_back(a[i] / b[i]);
    return bench::median(r);
}

std::string mib(const std::vector<double>& kib) {
    return bench::fixed(bench::median(kib) / 1024, 1) + " MiB";
}

// One start, ended by a watchdog where it has not painted within a minute (an X server that
// never answers would hold the run for ever).
bench::ChildResult start_watched(const char* kind, long long& start_ns) {
    constexpr int watchdog_s = 60;
    const bench::Spawned child = bench::spawn({kind}, &start_ns);
    std::mutex m;
    std::condition_variable ended;
    bool done = false, killed = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!ended.wait_for(lock, std::chrono::seconds(watchdog_s), [&] { return done; })) {
            killed = true;
            kill(static_cast<pid_t>(child.process), SIGKILL);
        }
    });
    bench::ChildResult r = bench::collect(child);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    if (killed)
        r.ending = "no paint within " + std::to_string(watchdog_s) + " s, ended";
    else if (r.ok && !r.values.count("paint_ms"))
        r.ending = "ended without a paint report";
    return r;
}

int parent(const std::string& platform) {
    const std::string time_figure = "start-up to first paint, " + platform;
    const std::string memory_figure = "resident memory at first paint, " + platform;
    const std::string time_goal = "<= 1.05 x bare window, same widgets";
    const std::string memory_goal = "<= 1.05 x bare window, same widgets";
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    const char* kinds[] = {"form1", "bare", "empty"};
    Starts starts[3];
    // Mirrored rounds: whichever start follows another gains from what it left warm (after the
    // empty window, by about a tenth), and each kind follows each other as often as it goes
    // before it.
    std::string went_wrong;
    int round = 0;
    for (int kind : bench::mirrored_order(3, runs)) {
        ++round;
        long long start_ns = 0;
        bench::ChildResult r;
        // A start that does not paint is named and made again in its place, three times at most.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            r = start_watched(kinds[kind], start_ns);
            if (r.ok && r.values.count("paint_ms"))
                break;
            went_wrong += (went_wrong.empty() ? "" : "; ") + std::string(kinds[kind]) +
                          " in start " + std::to_string(round) + ": " + r.ending;
        }
        if (!r.ok || !r.values.count("paint_ms")) {
            const std::string why = "a start failed three times (" + r.ending + ")";
            bench::report_failure(time_figure, time_goal, why);
            bench::report_failure(memory_figure, memory_goal, why);
            return 1;
        }
        starts[kind].ms.push_back(r.values["paint_ms"].at(0) - static_cast<double>(start_ns) / 1e6);
        starts[kind].kib.push_back(r.values["rss_kib"].at(0));
    }
    const Starts &form1 = starts[0], &bare = starts[1], &empty = starts[2];
    const double t = median_ratio(form1.ms, bare.ms), m = median_ratio(form1.kib, bare.kib);
    bench::report(time_figure,
                  bench::fixed(bench::median(form1.ms), 1) + " ms (bare " +
                      bench::fixed(bench::median(bare.ms), 1) + " ms), medians of " +
                      std::to_string(runs) + " mirrored rounds; ratio min / median / max " +
                      bench::spread(bench::ratios(form1.ms, bare.ms), 3),
                  time_goal, t, t <= 1.05);
    bench::report(memory_figure, mib(form1.kib) + " (bare " + mib(bare.kib) + ")", memory_goal, m,
                  m <= 1.05);
    bench::note("start-up, " + platform + ": starts that went wrong and were made again, of " +
                    std::to_string(3 * runs),
                went_wrong.empty() ? "none" : went_wrong);
    bench::note(time_figure + ", against an empty window",
                bench::fixed(bench::median(empty.ms), 1) + " ms (Form1 " +
                    bench::fixed(median_ratio(form1.ms, empty.ms), 2) + " x)");
    bench::note(memory_figure + ", against an empty window",
                mib(empty.kib) + " (Form1 " + bench::fixed(median_ratio(form1.kib, empty.kib), 2) +
                    " x)");
    return 0;
}

// ---- instructions to the first paint, by callgrind

// One start of `kind` under callgrind: the instructions it ran from the process's first to the
// first paint, or -1 with the reason.
long long instructions(const std::string& kind, const std::filesystem::path& folder,
                       std::string& why) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        why = "cannot find this executable";
        return -1;
    }
    const std::filesystem::path out = folder / ("callgrind." + kind);
    std::vector<std::string> words{"valgrind",
                                   "--tool=callgrind",
                                   "--quiet",
                                   "--callgrind-out-file=" + out.string(),
                                   std::string(self, static_cast<std::size_t>(n)),
                                   kind};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "valgrind", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        why = rc != 0 ? std::string("cannot start valgrind: ") + std::strerror(rc) +
                            " (bench/run.sh installs it)"
                      : "a start under callgrind failed";
        return -1;
    }
    // The totals line of callgrind's output: "summary:" or "totals:", the count of Ir.
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        for (const char* key : {"summary: ", "totals: "})
            if (line.rfind(key, 0) == 0)
                return std::stoll(line.substr(std::strlen(key)));
    why = "callgrind wrote no total";
    return -1;
}

// Form1, the bare window and the empty one, each started `rounds` times under callgrind (the
// counts move a little with the addresses the loader picks).
int count_parent(const std::string& platform, int rounds) {
    const std::string figure = "instructions to first paint, " + platform + " (callgrind)";
    const std::string goal = "<= 1.03 x bare window, same widgets";
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    char pattern[] = "/tmp/orvanel-callgrind-XXXXXX";
    if (!mkdtemp(pattern)) {
        bench::report_failure(figure, goal, "no scratch folder");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    const char* kinds[] = {"form1", "bare", "empty"};
    std::vector<double> counts[3];
    std::string why;
    for (int kind : bench::mirrored_order(3, rounds)) {
        const long long n = instructions(kinds[kind], folder, why);
        if (n < 0)
            break;
        counts[kind].push_back(static_cast<double>(n));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!why.empty()) {
        bench::report_failure(figure, goal, why);
        return 1;
    }
    auto millions = [](const std::vector<double>& v) {
        return bench::fixed(bench::median(v) / 1e6, 2) + " M";
    };
    const std::vector<double> r = bench::ratios(counts[0], counts[1]);
    const double ratio = bench::median(r);
    bench::report(figure,
                  millions(counts[0]) + " (bare " + millions(counts[1]) + "), medians of " +
                      std::to_string(rounds) + "; ratio min / median / max " + bench::spread(r, 3),
                  goal, ratio, ratio <= 1.03);
    bench::note(figure + ", against an empty window",
                millions(counts[2]) + " (Form1 " +
                    bench::fixed(bench::median(bench::ratios(counts[0], counts[2])), 3) + " x)");
    return 0;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "offscreen";
    if (mode == "form1" || mode == "bare" || mode == "empty") {
        probing = true;
        if (mode == "form1")
            return orvanel_main(argc, argv);
        return bare_main(argc, argv, mode == "bare" ? Bare::same_widgets : Bare::empty);
    }
    if (mode == "callgrind")
        return count_parent(argc > 2 ? argv[2] : "offscreen", 3);
    return parent(mode);
}
