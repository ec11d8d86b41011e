// Start-up: from the process's start to the first paint of the program's window, and the
// resident memory then, beside a bare Qt window of the same size and flags. The program's own
// main (ui/qt/main.cpp, compiled here under another name) builds and shows Form1, so what is timed
// is exactly what the program does; a start-up routine of this harness only watches for the
// first paint of a top-level window, then ends the process.
#include "bench/support/bench_support.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int orvanel_main(int argc, char** argv);

namespace {

constexpr int runs = 20; // of each, alternating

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
                QCoreApplication::exit(0);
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

// The bare window, and two steps towards Form1 that show where its cost lies: with one push
// button, the least a window that shows any text needs (it is what loads the font
// configuration, which the bare window never does), and with a button and an empty text box.
enum class Bare { window, button, text_box };

int bare_main(int argc, char** argv, Bare kind) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window.setFixedSize(591, 355);
    if (kind != Bare::window)
        (new QPushButton(QStringLiteral("PRESET"), &window))->setGeometry(24, 8, 101, 33);
    if (kind == Bare::text_box)
        (new QPlainTextEdit(&window))->setGeometry(24, 52, 533, 293);
    window.show();
    return app.exec();
}

int parent(const std::string& platform) {
    const std::string f_time = "start-up to first paint, " + platform;
    const std::string f_memory = "resident memory at first paint, " + platform;
    const std::string g_time = "<= 1.25 x bare window";
    const std::string g_memory = "<= 1.15 x bare window";
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    const char* kinds[] = {"form1", "bare", "button", "text_box"};
    std::vector<double> ms[4], kib[4];
    for (int i = 0; i < runs * 4; ++i) {
        const int kind = i % 4;
        long long start_ns = 0;
        bench::ChildResult r = bench::run_child({kinds[kind]}, &start_ns);
        if (!r.ok || !r.values.count("paint_ms")) {
            bench::report_failure(f_time, g_time, "a start failed");
            bench::report_failure(f_memory, g_memory, "a start failed");
            return 1;
        }
        ms[kind].push_back(r.values["paint_ms"].at(0) - static_cast<double>(start_ns) / 1e6);
        kib[kind].push_back(r.values["rss_kib"].at(0));
    }
    // Ratios run by run (each Form1 start against the starts just after it), then their
    // median: a stretch of load on the machine weighs on both sides of a ratio alike.
    auto ratio = [](const std::vector<double>* v, int a, int b) {
        std::vector<double> r;
        for (std::size_t i = 0; i < v[a].size(); ++i)
            r.push_back(v[a][i] / v[b][i]);
        return bench::median(r);
    };
    const double t = ratio(ms, 0, 1), m = ratio(kib, 0, 1);
    bench::report(f_time,
                  bench::fixed(bench::median(ms[0]), 1) + " ms (bare " +
                      bench::fixed(bench::median(ms[1]), 1) + " ms), medians of " +
                      std::to_string(runs),
                  g_time, t, t <= 1.25);
    bench::report(f_memory,
                  bench::fixed(bench::median(kib[0]) / 1024, 1) + " MiB (bare " +
                      bench::fixed(bench::median(kib[1]) / 1024, 1) + " MiB)",
                  g_memory, m, m <= 1.15);
    // Where the cost lies: the same against the bare window with a button, and with a button
    // and a text box.
    bench::note(f_time + ": with one button; with a button and a text box",
                bench::fixed(bench::median(ms[2]), 1) + " ms; " +
                    bench::fixed(bench::median(ms[3]), 1) + " ms (Form1 " +
                    bench::fixed(ratio(ms, 0, 2), 2) + " x; " + bench::fixed(ratio(ms, 0, 3), 2) +
                    " x)");
    bench::note(f_memory + ": with one button; with a button and a text box",
                bench::fixed(bench::median(kib[2]) / 1024, 1) + " MiB; " +
                    bench::fixed(bench::median(kib[3]) / 1024, 1) + " MiB (Form1 " +
                    bench::fixed(ratio(kib, 0, 2), 2) + " x; " + bench::fixed(ratio(kib, 0, 3), 2) +
                    " x)");
    return 0;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "offscreen";
    if (mode == "form1" || mode == "bare" || mode == "button" || mode == "text_box") {
        probing = true;
        if (mode == "form1")
            return orvanel_main(argc, argv);
        const Bare kind = mode == "bare"     ? Bare::window
                          : mode == "button" ? Bare::button
                                             : Bare::text_box;
        return bare_main(argc, argv, kind);
    }
    return parent(mode);
}
