// Start-up: from the process's start to the first paint of the program's window, and the
// resident memory then, beside a bare Qt window with the same widgets. The program's own
// main (ui/qt/main.cpp, compiled here under another name) builds and shows Form1, so what is timed
// is exactly what the program does; a start-up routine of this harness only watches for the
// first paint of a top-level window, then ends the process.
#include "bench/support/bench_support.h"
#include "ui/form.h"

#include <QApplication>
#include <QFont>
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

constexpr int runs = 20; // of each, in mirrored rounds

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
    for (int kind : bench::mirrored_order(3, runs)) {
        long long start_ns = 0;
        bench::ChildResult r = bench::run_child({kinds[kind]}, &start_ns);
        if (!r.ok || !r.values.count("paint_ms")) {
            bench::report_failure(time_figure, time_goal, "a start failed");
            bench::report_failure(memory_figure, memory_goal, "a start failed");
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
    bench::note(time_figure + ", against an empty window",
                bench::fixed(bench::median(empty.ms), 1) + " ms (Form1 " +
                    bench::fixed(median_ratio(form1.ms, empty.ms), 2) + " x)");
    bench::note(memory_figure + ", against an empty window",
                mib(empty.kib) + " (Form1 " + bench::fixed(median_ratio(form1.kib, empty.kib), 2) +
                    " x)");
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
    return parent(mode);
}
