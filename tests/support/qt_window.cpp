// The window suite's adapter for the Qt front-end.
#include "tests/support/window_under_test.h"
#include "ui/qt/form1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

namespace testing_support {

namespace {

class QtWindow : public WindowUnderTest {
public:
    QtWindow() {
        form.show();
        (void)QTest::qWaitForWindowExposed(&form);
        // A box's own event loop runs this timer: each box is read and answered as it opens.
        QObject::connect(&box_watch, &QTimer::timeout, [this] { answer_boxes(); });
        box_watch.start(5);
    }

    WindowPort& port() override { return form; }
    void click(const char* button) override {
        // Straight to the handler: a simulated mouse click may run pending events itself.
        form.findChild<QPushButton*>(button)->click();
    }
    void press(Key key) override {
        const struct {
            Key key;
            Qt::Key qt;
            Qt::KeyboardModifiers modifiers;
        } keys[] = {{Key::tab, Qt::Key_Tab, Qt::NoModifier},
                    {Key::shift_tab, Qt::Key_Backtab, Qt::ShiftModifier},
                    {Key::space, Qt::Key_Space, Qt::NoModifier},
                    {Key::enter, Qt::Key_Return, Qt::NoModifier},
                    {Key::keypad_enter, Qt::Key_Enter, Qt::KeypadModifier},
                    {Key::escape, Qt::Key_Escape, Qt::NoModifier},
                    {Key::undo, Qt::Key_Z, Qt::ControlModifier}};
        for (const auto& k : keys)
            if (k.key == key)
                QTest::keyClick(form.windowHandle(), k.qt, k.modifiers);
    }
    void type(const std::string& text) override {
        for (char c : text)
            QTest::keyClick(form.windowHandle(), c);
    }
    void focus(const char* control) override {
        form.findChild<QWidget*>(control)->setFocus(Qt::OtherFocusReason);
    }
    std::string focused() override {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName().toStdString() : "";
    }
    std::string log_text() override {
        return log()->toPlainText().replace(QChar('\n'), QStringLiteral("\r\n")).toStdString();
    }
    void clear_log() override { log()->clear(); }
    void select(int start, int end) override {
        QTextCursor cursor = log()->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        log()->setTextCursor(cursor);
    }
    std::pair<int, int> selection() override {
        const QTextCursor cursor = log()->textCursor();
        return {cursor.selectionStart(), cursor.selectionEnd()};
    }
    void request_close() override { form.close(); }
    bool is_open() override { return form.isVisible(); }
    void post(std::function<void()> then) override { QTimer::singleShot(0, &form, then); }
    void handle_events() override { QTest::qWait(0); }
    std::vector<ShownBox> boxes() override { return seen; }

private:
    QPlainTextEdit* log() { return form.findChild<QPlainTextEdit*>("txtRslt"); }
    void answer_boxes() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(),
                            box->icon() == QMessageBox::Critical,
                            box->standardButtons() == QMessageBox::Ok,
                            box->parentWidget() == &form});
            box->accept();
        }
    }

    Form1 form;
    QTimer box_watch;
    std::vector<ShownBox> seen;
};

} // namespace

std::unique_ptr<WindowUnderTest> make_window() { return std::make_unique<QtWindow>(); }

} // namespace testing_support
