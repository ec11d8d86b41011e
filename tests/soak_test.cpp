// Ten thousand clicks in a row on the shown window, with clicks and close requests arriving
// during the status waits: every click is one connection, opened and taken offline once, the log
// holds exactly what the analyzer answered, and the memory the clicks took is the log's.
#include "measure/measure.h"
#include "tests/support/sim_bus.h"
#include "ui/qt/form1.h"

#include <QApplication>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <malloc.h>
#include <random>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count; its malloc is not glibc's. (GCC ships no header for it.)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace testing_support;

namespace {

// The real window on a virtual clock: the preset's pause and the waits' polls take no real
// time, so that ten thousand clicks fit into a test run. Everything else is Form1's own, and so
// is the event processing of each poll, which the soak uses to throw in clicks and closes.
class SoakForm : public Form1 {
public:
    void pause_ms(int ms) override { m_now_ms += ms; }
    double clock_seconds() override { return static_cast<double>(m_now_ms) / 1000.0; }
    void process_events() override {
        if (on_wait)
            on_wait();
        Form1::process_events();
    }

    std::function<void()> on_wait;

private:
    long long m_now_ms = 0;
};

size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks come straight from mmap, and which ones do depends on what came before.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Drops the log's document, and with it all that the log holds: its text, and its edit history
// with the room Qt keeps for it after a clear.
void fresh_document(QPlainTextEdit* log) {
    // The log drops the document it made itself; one made here it leaves to its maker.
    QPointer<QTextDocument> old = log->document();
    auto* document = new QTextDocument(log);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    log->setDocument(document);
    delete old.data();
    QApplication::processEvents();
}

// The whole log as expected; on a difference, where it begins.
void expect_log(QPlainTextEdit* log, const std::string& expected) {
    const std::string text = log->toPlainText().toStdString();
    auto [a, b] = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(a - text.begin());
    EXPECT_TRUE(a == text.end() && b == expected.end())
        << "the log differs at character " << at << " of " << text.size() << ": \""
        << text.substr(at > 60 ? at - 60 : 0, 120) << "\", expected \""
        << expected.substr(at > 60 ? at - 60 : 0, 120) << "\"";
}

// The heap in use once the window has settled: Qt lays out and paints on its own timers and
// holds some memory meanwhile, so take the least of a few looks.
size_t settled_heap() {
    size_t least = SIZE_MAX;
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(20);
        least = std::min(least, heap_in_use());
    }
    return least;
}

// One round of clicks: which buttons, the analyzer's answers in the order they are asked for,
// and the log that the clicks must leave.
struct Round {
    std::vector<int> buttons; // 1 to 4
    Replies status, events, table, harmonics, levels;
    std::string log;
};

// A logged line as the log shows it: CR LF is one line break.
std::string shown(const std::string& answer) {
    std::string text = answer + std::string(100 - answer.size(), ' ') + "\n";
    if (auto crlf = text.find("\r\n"); crlf != std::string::npos)
        text.erase(crlf, 1);
    return text;
}

Round make_round(std::mt19937& rng, int clicks) {
    Round r;
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int i = 0; i < clicks; ++i) {
        int button = 1 + pick(4);
        r.buttons.push_back(button);
        switch (button) {
        case 1: r.log += "Instrument Preset  ------------->>> End of Preset\n\n"; break;
        case 2: {
            for (int wait = 0; wait < 3; ++wait) {
                // Mostly a few polls, now and then a wait that runs out its ten seconds.
                int polls = pick(40) == 0 ? 1001 : pick(12);
                r.status.insert(r.status.end(), polls, "0");
                if (polls < 1001) {
                    const char* event = pick(2) ? "128" : "160";
                    r.status.push_back(event);
                    if (event[1] == '6')
                        r.events.push_back(pick(2) ? "16" : "0");
                }
            }
            int groups = pick(3);
            r.log += "Spurious\n\n" + shown(std::to_string(groups));
            r.table.push_back(std::to_string(groups));
            for (int g = 1; g <= groups; ++g) {
                int lines = pick(3);
                r.table.push_back(std::to_string(lines));
                r.log += shown(std::to_string(lines));
                for (int k = 1; k <= lines; ++k) {
                    std::string answer =
                        std::to_string(1000 * g + k) + ".5 MZ, -6" + std::to_string(k) + ".2 DB";
                    r.table.push_back(answer);
                    r.log += shown(answer);
                }
            }
            break;
        }
        case 3: {
            int count = pick(4);
            r.harmonics.push_back(std::to_string(count) + "\r\n");
            r.log += "Harmonics\n\n" + shown(r.harmonics.back());
            for (int i = 1; i <= count; ++i) {
                std::string answer = "H" + std::to_string(i) + " " + std::to_string(2000 * i) +
                                     "MZ -" + std::to_string(10 + 15 * i) + "DB";
                r.harmonics.push_back(answer);
                r.log += shown(answer);
            }
            break;
        }
        case 4:
            r.log += "Spurious: Fixed Frequency Mode\n\n";
            for (int i = 0; i < 8; ++i) {
                std::string level =
                    "-" + std::to_string(10 + pick(50)) + "." + std::to_string(pick(10));
                r.levels.push_back(level);
                r.log += shown(level);
            }
            break;
        }
    }
    return r;
}

std::string round_scenario(const Round& r) {
    return scenario({{"*STB?", r.status},
                     {"*ESR?", r.events},
                     {"SPURI?", r.table},
                     {"HARM?", r.harmonics},
                     {"MFL?", r.levels}});
}

// The trace as connections: each opens a fresh descriptor, uses only it, and ends with the
// device offline and then board 0 offline, once. The registration comes once, before the first
// connection of the run. Gives how many connections it saw, or what was wrong.
std::string connections(const std::vector<TraceCall>& trace, bool first_of_run = false) {
    std::set<std::string> descriptors;
    std::string open; // the descriptor of the connection now open, empty between connections
    int count = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TraceCall& call = trace[i];
        const std::string where = "trace line " + std::to_string(call.sequence) + ": ";
        if (call.function == "ibdev") {
            if (!open.empty())
                return where + "an open inside a connection";
            open = std::to_string(std::stol(call.result, nullptr, 16));
            if (!descriptors.insert(open).second)
                return where + "descriptor " + open + " opened again";
            ++count;
        } else if (call.function == "ibonl") {
            if (call.args != open + " 0")
                return where + describe(call) + " in the connection of descriptor " + open;
            if (i + 1 == trace.size() || describe(trace[i + 1]) != "ibonl 0 0")
                return where + "the device went offline, board 0 did not follow";
            ++i;
            open.clear();
        } else if (call.function == "RegisterGpibGlobalsForThread" && call.sequence == 1 &&
                   first_of_run) {
            continue;
        } else if (call.function != "ibwrt" && call.function != "ibrd") {
            return where + "unexpected " + describe(call);
        } else if (call.args.substr(0, call.args.find(' ')) != open) {
            return where + describe(call) + " outside the connection of descriptor " + open;
        }
    }
    if (!open.empty())
        return "descriptor " + open + " never went offline";
    return std::to_string(count) + " connections";
}

} // namespace

TEST(Soak, TenThousandClicksWithClicksAndClosesDuringTheWaits) {
    constexpr int rounds = 10;
    constexpr int clicks_per_round = 1000;
    std::mt19937 rng(20261222);
    const Round warm_up = make_round(rng, 200);
    SimBus bus(round_scenario(warm_up));

    SoakForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QPushButton* buttons[] = {
        nullptr, form.findChild<QPushButton*>("Command1"), form.findChild<QPushButton*>("Command2"),
        form.findChild<QPushButton*>("Command3"), form.findChild<QPushButton*>("Command4")};
    auto* log = form.findChild<QPlainTextEdit*>("txtRslt");

    int thrown_clicks = 0, closes = 0;
    bool closes_thrown_in = true;
    bool close_requested = false;
    form.on_wait = [&] {
        // A wait keeps the window open whatever arrives.
        EXPECT_TRUE(form.isVisible());
        const unsigned dice = rng() % 4096;
        if (dice < 200) {
            ++thrown_clicks;
            QMetaObject::invokeMethod(buttons[1 + dice % 4], "click", Qt::QueuedConnection);
        } else if (dice == 200 && closes_thrown_in) {
            close_requested = true;
            QMetaObject::invokeMethod(&form, "close", Qt::QueuedConnection);
        }
    };
    auto click_all = [&](const Round& r) {
        for (int button : r.buttons) {
            QTest::mouseClick(buttons[button], Qt::LeftButton);
            // A close that came during the operation takes effect when it has ended.
            EXPECT_EQ(form.isVisible(), !close_requested);
            if (!form.isVisible()) {
                ++closes;
                close_requested = false;
                form.show();
            }
            ASSERT_FALSE(connection_running());
        }
    };

    click_all(warm_up);
    ASSERT_EQ(connections(bus.trace(), true), "200 connections");
    fresh_document(log);

    // The analyzer's answers are used up as they are given; every round starts the stand-in
    // afresh on answers of its own.
    std::vector<Round> plan;
    for (int i = 0; i < rounds; ++i)
        plan.push_back(make_round(rng, clicks_per_round));
    auto expected_log = [&plan](int first, int last) {
        std::string log;
        for (int i = first; i < last; ++i)
            log += plan[i].log;
        return log;
    };
    const std::string first_half = expected_log(0, rounds / 2);
    const std::string second_half = expected_log(rounds / 2, rounds);

    // Memory is compared over the second half, from and to the same state of the driver and an
    // empty log. Qt keeps some hundred bytes for each hide and show of a window (a plain QWidget
    // does too), and the soak shows the window again after each close, so the second half has
    // clicks thrown in but no closes.
    size_t before = 0;
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        bus.restart_driver(round_scenario(plan[i]));
        if (i == rounds / 2) {
            expect_log(log, first_half);
            fresh_document(log);
            closes_thrown_in = false;
            before = settled_heap();
        }
        click_all(plan[i]);
        ASSERT_EQ(connections(bus.trace()), std::to_string(clicks_per_round) + " connections");
    }
    EXPECT_GT(thrown_clicks, 1000);
    EXPECT_GT(closes, 10);
    expect_log(log, second_half);

    const size_t with_log = heap_in_use();
    bus.restart_driver(round_scenario(plan[rounds / 2]));
    fresh_document(log);
    const size_t after = settled_heap();
    std::fprintf(stderr,
                 "heap in use over the second half: %zu before, %zu with the log, %zu without "
                 "it; %d clicks thrown in, %d closes\n",
                 before, with_log, after, thrown_clicks, closes);
    EXPECT_GT(with_log, before + second_half.size());
    // Some tens of kilobytes come and go with Qt's own timers; a leak of 50 bytes a click
    // would pass a quarter of a megabyte.
    EXPECT_LT(after, before + 256 * 1024) << "memory that is not the log's grew";
}
