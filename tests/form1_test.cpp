// The window under the offscreen platform: its layout, its keyboard, its log and its clicks.
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "tests/support/fake_window.h"
#include "tests/support/sim_bus.h"
#include "ui/form1.h"

#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_support;
using Calls = std::vector<std::string>;

namespace {

class Form1Test : public testing::Test {
protected:
    void SetUp() override {
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    QPushButton* button(const char* name) { return form.findChild<QPushButton*>(name); }
    QPlainTextEdit* log() { return form.findChild<QPlainTextEdit*>("txtRslt"); }
    QString text() { return log()->toPlainText(); }

    SimBus bus;
    Form1 form;
};

} // namespace

TEST_F(Form1Test, LayoutCaptionsAndFlags) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Spurious"));
    EXPECT_EQ(form.size(), QSize(591, 355));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    const struct {
        const char* name;
        const char* caption;
        QRect geometry;
    } buttons[] = {{"Command1", "PRESET", {24, 8, 101, 33}},
                   {"Command2", "Orvanel", {152, 8, 105, 33}},
                   {"Command3", "Harmonics", {280, 8, 105, 33}},
                   {"Command4", "Point F Meas", {408, 8, 105, 33}}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        QPushButton* control = button(b.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->text(), QString::fromLatin1(b.caption));
        EXPECT_EQ(control->geometry(), b.geometry);
        EXPECT_TRUE(control->isEnabled());
        EXPECT_FALSE(control->isDefault());
        EXPECT_FALSE(control->autoDefault());
    }

    QPlainTextEdit* results = log();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->geometry(), QRect(24, 52, 533, 293));
    EXPECT_FALSE(results->isReadOnly());
    EXPECT_TRUE(results->toPlainText().isEmpty());
    EXPECT_EQ(results->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(results->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(results->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(results->font().family(), QStringLiteral("Lucida Sans Unicode"));
    EXPECT_EQ(results->font().pointSize(), 9);
    EXPECT_FALSE(results->font().bold() || results->font().italic() ||
                 results->font().underline() || results->font().strikeOut());
}

// What a screen reader is handed, read through Qt's accessibility interface as one would.
TEST_F(Form1Test, EveryControlHasAnAccessibleNameAndDescription) {
    const struct {
        const char* control;
        QAccessible::Role role;
        const char* name;
        const char* description;
    } controls[] = {
        {"Command1", QAccessible::Button, "Preset",
         "Presets the analyzer and logs that it was preset"},
        {"Command2", QAccessible::Button, "Orvanel spurious table",
         "Measures the spurious table over three frequency ranges and logs it group by group"},
        {"Command3", QAccessible::Button, "Harmonics",
         "Measures the harmonics of a 2 GHz fundamental and logs them"},
        {"Command4", QAccessible::Button, "Point F Meas, fixed-frequency spurious",
         "Measures the marker level at eight fixed frequencies, 1000 to 8000 MHz, and logs one "
         "answer for each"},
        {"txtRslt", QAccessible::EditableText, "Results log",
         "Every heading and every answer of the analyzer, as received; editable, never saved"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.control);
        auto* widget = form.findChild<QWidget*>(c.control);
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), c.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromLatin1(c.name));
        EXPECT_EQ(accessible->text(QAccessible::Description), QString::fromLatin1(c.description));
        // The caption is part of the name, so what is said matches what is seen.
        if (auto* pushed = qobject_cast<QPushButton*>(widget)) {
            EXPECT_TRUE(
                accessible->text(QAccessible::Name).contains(pushed->text(), Qt::CaseInsensitive));
        }
    }
    // The window itself is announced by its caption.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Spurious"));
}

TEST_F(Form1Test, NothingTouchesTheDriverAtStart) {
    QTest::qWait(20);
    EXPECT_TRUE(bus.trace().empty());
}

TEST_F(Form1Test, TabWalksTheTabOrderAndBack) {
    EXPECT_EQ(QApplication::focusWidget(), button("Command1"));
    const QWidget* order[] = {log(), button("Command2"), button("Command3"), button("Command4"),
                              button("Command1")};
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << QApplication::focusWidget()->objectName().toStdString();
    }
}

TEST_F(Form1Test, AppendGoesInAtTheCaretOverTheSelectionAndKeepsTheFocus) {
    form.append_result(u"first");
    form.append_result(u" second\r\n");
    EXPECT_EQ(text(), QStringLiteral("first second\n"));
    EXPECT_EQ(QApplication::focusWidget(), button("Command1"));

    // Typed text is the log's like any other.
    log()->setFocus();
    QTest::keyClicks(log(), "typed");
    EXPECT_EQ(text(), QStringLiteral("first second\ntyped"));

    // Caret in the middle: the text goes in there and the rest moves on behind it.
    QTextCursor cursor = log()->textCursor();
    cursor.setPosition(5);
    log()->setTextCursor(cursor);
    form.append_result(u"[at caret]");
    EXPECT_EQ(text(), QStringLiteral("first[at caret] second\ntyped"));
    EXPECT_EQ(log()->textCursor().position(), 15);
    EXPECT_FALSE(log()->textCursor().hasSelection());

    // A selection is replaced.
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    log()->setTextCursor(cursor);
    form.append_result(u"FIRST");
    EXPECT_EQ(text(), QStringLiteral("FIRST[at caret] second\ntyped"));
    EXPECT_EQ(log()->textCursor().position(), 5);
    EXPECT_EQ(QApplication::focusWidget(), log());
}

TEST_F(Form1Test, AppendScrollsToTheCaret) {
    for (int i = 0; i < 200; ++i)
        form.append_result(u"line\r\n");
    QScrollBar* bar = log()->verticalScrollBar();
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(log()->viewport()->rect().contains(log()->cursorRect()));
    // The view's updates are held only while an append runs; held for good, the log stops painting.
    EXPECT_TRUE(log()->viewport()->updatesEnabled());
}

TEST_F(Form1Test, PresetClicksThroughTheStandInDriver) {
    QTest::mouseClick(button("Command1"), Qt::LeftButton);
    QTest::mouseClick(button("Command1"), Qt::LeftButton);
    const QString once = QStringLiteral("Instrument Preset  ------------->>> End of Preset\n\n");
    EXPECT_EQ(text(), once + once);

    std::vector<TraceCall> trace = bus.trace();
    Calls calls;
    for (const TraceCall& call : trace)
        calls.push_back(describe(call));
    Calls expected = connection(writes(1, {"RFC RFC1", "IP"}));
    append(expected, {open_call(), write_call(2, "RFC RFC1"), write_call(2, "IP"), offline_call(2),
                      offline_call(0)});
    ASSERT_EQ(calls, expected);
    // The preset's pause lies between its command and the device going offline.
    const auto preset = std::find(calls.begin(), calls.end(), write_call(1, "IP")) - calls.begin();
    EXPECT_GE(trace[preset + 1].time_ms - trace[preset].time_ms, 1500.0);
}

TEST_F(Form1Test, ClickAndCloseDuringAWaitAreHeldOffUntilTheOperationEnds) {
    SimBus waiting("time = \"virtual\"\n[replies]\n\"*STB?\" = [\"0\", \"0\", \"0\", \"128\", "
                   "\"128\", \"128\"]\n\"SPURI?\" = [\"0\"]\n");
    bool closed_during_wait = true;
    QTimer::singleShot(0, &form, [&] {
        button("Command3")->click();
        form.close();
        closed_during_wait = !form.isVisible();
    });
    QTest::mouseClick(button("Command2"), Qt::LeftButton);
    EXPECT_FALSE(closed_during_wait);
    EXPECT_FALSE(form.isVisible());

    Calls calls = waiting.calls();
    int opens = 0;
    for (const std::string& call : calls)
        opens += call == open_call();
    EXPECT_EQ(opens, 1);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
              (Calls{write_call(1, "SPURI OFF"), write_call(1, "CONTS"), offline_call(1),
                     offline_call(0)}));
    EXPECT_EQ(text(), QStringLiteral("Spurious\n\n0") + QString(99, QChar(' ')) + "\n");
}

TEST_F(Form1Test, HarmonicsAndFixedFrequencyClicksThroughTheStandInDriver) {
    SimBus scripted("time = \"virtual\"\n[replies]\n\"HARM?\" = [\"1\", \"H1\"]\n"
                    "\"MFL?\" = [\"-10\", \"-11\", \"-12\", \"-13\", \"-14\", \"-15\", "
                    "\"-16\", \"-17\"]\n");
    QTest::mouseClick(button("Command3"), Qt::LeftButton);
    QTest::mouseClick(button("Command4"), Qt::LeftButton);
    auto padded = [](const char* answer) {
        QString text = QString::fromLatin1(answer);
        return text + QString(100 - text.size(), QChar(' ')) + "\n";
    };
    QString expected =
        "Harmonics\n\n" + padded("1") + padded("H1") + "Spurious: Fixed Frequency Mode\n\n";
    for (const char* level : {"-10", "-11", "-12", "-13", "-14", "-15", "-16", "-17"})
        expected += padded(level);
    EXPECT_EQ(text(), expected);

    Calls calls = scripted.calls();
    // After the registration, where the driver has one.
    const std::size_t r = registration().size();
    ASSERT_EQ(calls.size(), r + 1 + 10 + 2 + 1 + 2 + 1 + 41 + 8 + 2);
    EXPECT_EQ(calls[r + 12], read_call(1, 100, "H1"));
    EXPECT_EQ(calls[r + 13], write_call(1, "HARM OFF; CONTS"));
    EXPECT_EQ(calls[r + 16], open_call());
    EXPECT_EQ(calls[r + 25], write_call(2, "CF1000MZ"));
    EXPECT_EQ(calls[calls.size() - 3], write_call(2, "CONTS"));
    EXPECT_EQ(calls.back(), offline_call(0));
}

// Whatever the analyzer sends shows in the log as sent: every character of every 100-character
// line, a lone CR or LF breaking the line, nothing hiding what follows it.
TEST_F(Form1Test, HostileAnswerLinesKeepAllTheirCharacters) {
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c)
        high += static_cast<char>(c);
    const std::vector<std::string> answers = {std::string("a\0b\0c", 5), high.substr(0, 64),
                                              "one\rtwo", "three\nfour"};
    Replies replies = answers;
    replies.insert(replies.begin(), "4");
    SimBus scripted(scenario({{"HARM?", replies}}));
    QTest::mouseClick(button("Command3"), Qt::LeftButton);

    // The document's own text: blocks joined by U+2029, nothing else changed.
    QString expected = QStringLiteral("Harmonics\u2029\u2029");
    for (const std::u16string& l :
         {line("4"), line(answers[0]), line(answers[1]), line(answers[2]), line(answers[3])}) {
        QString text = QString::fromStdU16String(l);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\u2029"));
        text.replace(QChar('\r'), QChar(0x2029));
        text.replace(QChar('\n'), QChar(0x2029));
        expected += text;
    }
    EXPECT_EQ(utf8(log()->document()->toRawText().toStdU16String()),
              utf8(expected.toStdU16String()));
    EXPECT_EQ(log()->document()->blockCount(), 2 + 5 + 2 + 1);
}

// A refusal from the driver ends the program from inside a click, with the window and the
// application still standing: the message first, then exit status 1, and nothing after it.
TEST_F(Form1Test, RegistrationRefusalEndsTheProgramFromAClick) {
    SimBus refusing("time = \"virtual\"\nregister = [3]\n", stand_in_with_registration());
    auto click = [this] {
        set_registration_reporter([](const std::string& message) {
            std::fprintf(stderr, "shown: %s\n", message.c_str());
        });
        QTest::mouseClick(button("Command1"), Qt::LeftButton);
        std::fprintf(stderr, "the click went on\n");
        std::exit(0);
    };
    EXPECT_EXIT(click(), testing::ExitedWithCode(1),
                "shown: Unable to register GPIB thread globals. Quitting the Program!");
    EXPECT_EQ(refusing.calls(),
              (Calls{"RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread"}));
}
