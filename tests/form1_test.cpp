// The window under the offscreen platform: its layout, its keyboard, its log and its clicks.
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "measure/status_wait.h"
#include "tests/support/commands.h"
#include "tests/support/fake_window.h"
#include "tests/support/form_expectations.h"
#include "tests/support/sim_bus.h"
#include "ui/qt/form1.h"

#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace testing_support;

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

// Sets the local time zone, for as long as it lives, to one whose day ends one to two seconds
// from now; then puts the zone back.
class DayEndsInASecondOrTwo {
public:
    DayEndsInASecondOrTwo() {
        if (const char* tz = std::getenv("TZ"))
            m_old = tz;
        using namespace std::chrono;
        const long utc = static_cast<long>(
            duration_cast<seconds>(system_clock::now().time_since_epoch()).count() % 86400);
        // Local time is UTC less the zone's offset (positive west of Greenwich): 23:59:58 here.
        const long offset = utc - 86398;
        const long magnitude = offset < 0 ? -offset : offset;
        char zone[32];
        std::snprintf(zone, sizeof zone, "TST%c%02ld:%02ld:%02ld", offset < 0 ? '-' : '+',
                      magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
        setenv("TZ", zone, 1);
        tzset();
    }
    ~DayEndsInASecondOrTwo() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    DayEndsInASecondOrTwo(const DayEndsInASecondOrTwo&) = delete;
    DayEndsInASecondOrTwo& operator=(const DayEndsInASecondOrTwo&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace

TEST_F(Form1Test, LayoutCaptionsAndFlags) {
    namespace ex = expected_form;
    EXPECT_EQ(form.windowTitle(), QString::fromLatin1(ex::caption));
    EXPECT_EQ(form.size(), QSize(ex::client_width_px, ex::client_height_px));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    for (const ex::Control& c : ex::controls) {
        SCOPED_TRACE(c.name);
        auto* widget = form.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), QRect(c.left_px, c.top_px, c.width_px, c.height_px));
        EXPECT_TRUE(widget->isEnabled());
        EXPECT_TRUE(widget->isVisible());
        if (c.is_button) {
            auto* control = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->text(), QString::fromLatin1(c.caption));
            EXPECT_FALSE(control->isDefault());
            EXPECT_FALSE(control->autoDefault());
        }
    }

    QPlainTextEdit* results = log();
    ASSERT_NE(results, nullptr);
    EXPECT_FALSE(results->isReadOnly());
    EXPECT_TRUE(results->toPlainText().isEmpty());
    EXPECT_EQ(results->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(results->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(results->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(results->font().family(), QString::fromLatin1(ex::log_font_face));
    EXPECT_EQ(results->font().pointSize(), ex::log_font_points);
    EXPECT_FALSE(results->font().bold() || results->font().italic() ||
                 results->font().underline() || results->font().strikeOut());
}

// What a screen reader is handed, read through Qt's accessibility interface as one would: each
// button is named by its caption, the log by what it is, and each says what it does.
TEST_F(Form1Test, EveryControlHasAnAccessibleNameAndDescription) {
    for (const expected_form::Control& c : expected_form::controls) {
        SCOPED_TRACE(c.name);
        auto* widget = form.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(),
                  c.is_button ? QAccessible::Button : QAccessible::EditableText);
        const QString name = accessible->text(QAccessible::Name);
        if (c.is_button)
            EXPECT_EQ(name, QString::fromLatin1(c.caption));
        else
            EXPECT_EQ(name, QStringLiteral("Results log"));
        // A description that only repeats the name tells the listener nothing more.
        const QString description = accessible->text(QAccessible::Description);
        EXPECT_GT(description.size(), name.size() + 10) << description.toStdString();
    }
    // The window itself is announced by its caption.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->text(QAccessible::Name), QString::fromLatin1(expected_form::caption));
}

TEST_F(Form1Test, NothingTouchesTheDriverAtStart) {
    QTest::qWait(20);
    EXPECT_TRUE(bus.trace().empty());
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

// The window's clock runs on through midnight: a 3 s status wait that spans the end of the local
// day still times out after 3 s. The analyzer shows bit 7 only after far more polls than 3 s
// hold, so a wait whose clock started over at midnight would end on that event instead.
TEST_F(Form1Test, StatusWaitTimesOutAcrossMidnight) {
    Replies status(1500, "0");
    status.push_back("128");
    SimBus slow(scenario({{"*STB?", status}}));
    open_analyzer(instrument_ud);
    DayEndsInASecondOrTwo zone;
    EXPECT_EQ(wait_status(form, 3), WaitOutcome::timed_out);
}

TEST_F(Form1Test, HarmonicsAndFixedFrequencyClicksThroughTheStandInDriver) {
    SimBus scripted("time = \"virtual\"\n[replies]\n\"HARM?\" = [\"1\", \"H1\"]\n"
                    "\"MFL?\" = [\"-10\", \"-11\", \"-12\", \"-13\", \"-14\", \"-15\", "
                    "\"-16\", \"-17\"]\n");
    QTest::mouseClick(button("Command3"), Qt::LeftButton);
    QTest::mouseClick(button("Command4"), Qt::LeftButton);
    // The log's plain text has one line break where the log was given CR LF.
    auto padded = [](const char* answer) {
        return QString::fromLatin1(padded_line(answer).c_str()).replace("\r\n", "\n");
    };
    QString expected =
        "Harmonics\n\n" + padded("1") + padded("H1") + "Spurious: Fixed Frequency Mode\n\n";
    for (const char* level : {"-10", "-11", "-12", "-13", "-14", "-15", "-16", "-17"})
        expected += padded(level);
    EXPECT_EQ(text(), expected);

    Calls calls = connection(harmonics_bus(1, {"1", "H1"}));
    calls.push_back(open_call());
    append(calls, fixed_frequency_bus(2, {"-10", "-11", "-12", "-13", "-14", "-15", "-16", "-17"}));
    append(calls, {offline_call(2), offline_call(0)});
    EXPECT_EQ(scripted.calls(), calls);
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

namespace {

// Keys as a person presses them: through the window, to whichever control has the focus.
void press(Form1& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(form.windowHandle(), key, modifiers);
}

void type(Form1& form, const char* text) {
    for (const char* c = text; *c; ++c)
        QTest::keyClick(form.windowHandle(), *c);
}

} // namespace

// Qt's undo stack keeps more than a plain edit's: neither Ctrl+Z nor Ctrl+Shift+Z brings back the
// text a result replaced, or the typing undone before a result.
TEST_F(Form1Test, UndoAndRedoBringBackNothingAResultEnded) {
    enum What { type_text, append, undo, redo, select_all };
    struct Step {
        What what;
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* log_after;
    };
    const Step z = {undo, nullptr}, z3[] = {z, z, z};
    auto with_undos = [&](std::vector<Step> steps) {
        steps.insert(steps.end(), std::begin(z3), std::end(z3));
        return steps;
    };
    const Case cases[] = {
        {"the text a result replaced stays gone",
         with_undos({{type_text, "DROP"}, {select_all, nullptr}, {append, "R1"}}), "R1"},
        {"redo after a result brings nothing back",
         {{append, "R1\r\n"},
          {type_text, "xy"},
          z,
          {append, "R2\r\n"},
          {redo, nullptr},
          {redo, nullptr}},
         "R1\nR2\n"},
    };
    log()->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log()->clear();
        form.append_result(u""); // no history left from the case before
        for (const Step& s : c.steps) {
            switch (s.what) {
            case type_text: type(form, s.text); break;
            case append: form.append_result(QString::fromLatin1(s.text).toStdU16String()); break;
            case undo: press(form, Qt::Key_Z, Qt::ControlModifier); break;
            case redo: press(form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); break;
            case select_all: press(form, Qt::Key_A, Qt::ControlModifier); break;
            }
        }
        EXPECT_EQ(text(), QString::fromLatin1(c.log_after));
    }
}

// Wherever the user has scrolled the log to, the next result brings the caret into view: at the
// end of the log and in its middle alike.
TEST_F(Form1Test, AppendShowsTheCaretWhereverTheViewStands) {
    struct Case {
        const char* name;
        int caret; // -1: the end
        bool view_at_top;
    };
    const Case cases[] = {
        {"caret at the end, view at the top", -1, true},
        {"caret at the top, view at the bottom", 0, false},
        {"caret in the middle, view at the top", 100 * 102, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log()->clear();
        for (int i = 0; i < 300; ++i)
            form.append_result(line(std::to_string(i)));
        QTextCursor cursor = log()->textCursor();
        cursor.setPosition(c.caret < 0 ? log()->document()->characterCount() - 1 : c.caret);
        log()->setTextCursor(cursor);
        QScrollBar* bar = log()->verticalScrollBar();
        bar->setValue(c.view_at_top ? 0 : bar->maximum());
        QCoreApplication::processEvents();
        ASSERT_FALSE(log()->viewport()->rect().contains(log()->cursorRect()));

        form.append_result(u"result\r\n");
        QCoreApplication::processEvents();
        EXPECT_TRUE(log()->viewport()->rect().contains(log()->cursorRect()));
    }
}
