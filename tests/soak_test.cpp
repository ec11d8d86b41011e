// Ten thousand clicks in a row on the shown window, with clicks and close requests arriving
// during the status waits: every click is one connection, opened and taken offline once, the log
// holds exactly what the analyzer answered, and the memory the clicks took is the log's.
#include "measure/measure.h"
#include "tests/support/sim_bus.h"
#include "tests/support/soak_plan.h"
#include "tests/support/virtual_time_form.h"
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

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count; its malloc is not glibc's. (GCC ships no header for it.)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace testing_support;

namespace {

using SoakForm = VirtualTimeForm<Form1>;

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

void expect_log(QPlainTextEdit* log, const std::string& expected) {
    testing_support::expect_log(log->toPlainText().toStdString(), expected);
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

// The log's text as the Qt window shows it: CR LF is one line break.
std::string shown(const std::string& logged) {
    std::string text;
    for (std::size_t i = 0; i < logged.size(); ++i)
        if (!(logged[i] == '\r' && i + 1 < logged.size() && logged[i + 1] == '\n'))
            text += logged[i];
    return text;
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
            log += shown(plan[i].log());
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
