// The Linux results log when it is full: nothing dropped, the user told once, the held results
// shown as soon as there is room. A small capacity stands in for the real one.
#include "ui/qt/form1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SeenBox {
    QString title;
    QString text;
    QWidget* parent = nullptr;
    QMessageBox::StandardButtons buttons;
};

// Answers every message box with OK as soon as it opens, keeping what it showed.
class MessageBoxWatch {
public:
    MessageBoxWatch() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.push_back(
                {box->windowTitle(), box->text(), box->parentWidget(), box->standardButtons()});
            box->done(QMessageBox::Ok);
        });
        m_timer.start();
    }
    std::vector<SeenBox> seen;

private:
    QTimer m_timer;
};

class LogCapacityTest : public testing::Test {
protected:
    void SetUp() override {
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    QPlainTextEdit* log() { return form.findChild<QPlainTextEdit*>("txtRslt"); }
    QString text() { return log()->toPlainText(); }

    Form1 form;
};

} // namespace

TEST_F(LogCapacityTest, AResultThatDoesNotFitIsHeldAndTheUserToldOnce) {
    form.set_log_capacity(20);
    MessageBoxWatch watch;
    form.append_result(u"0123456789\n");
    EXPECT_TRUE(watch.seen.empty());
    // 11 characters in, 11 more would make 22.
    form.append_result(u"abcdefghij\n");
    EXPECT_EQ(text(), QStringLiteral("0123456789\n"));
    EXPECT_EQ(form.held_results().size(), 1u);
    ASSERT_EQ(watch.seen.size(), 1u);
    const SeenBox& box = watch.seen[0];
    EXPECT_EQ(box.title, QStringLiteral("Orvanel"));
    for (const char* word : {"full", "Copy", "clear"})
        EXPECT_TRUE(box.text.contains(QLatin1String(word))) << box.text.toStdString();
    EXPECT_EQ(box.parent, &form);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);

    // The user selects the log to copy it: nothing goes in over the selection, not even with a
    // new result. Then the user clears the log: the held results go in, in order, no new box.
    log()->setFocus();
    QTest::keyClick(log(), Qt::Key_A, Qt::ControlModifier);
    form.append_result(u"third\n");
    QTest::qWait(0);
    EXPECT_EQ(text(), QStringLiteral("0123456789\n"));
    QTest::keyClick(log(), Qt::Key_Delete);
    QTest::qWait(0);
    EXPECT_EQ(text(), QStringLiteral("abcdefghij\nthird\n"));
    EXPECT_TRUE(form.held_results().empty());
    EXPECT_EQ(watch.seen.size(), 1u);

    // Full again later is news again.
    form.append_result(u"fourth\n");
    EXPECT_EQ(form.held_results().size(), 1u);
    EXPECT_EQ(watch.seen.size(), 2u);
    // A result arriving once there is room goes in behind the held one, never before it.
    log()->clear();
    form.append_result(u"fifth\n");
    EXPECT_EQ(text(), QStringLiteral("fourth\nfifth\n"));
}
