#include "ui/form1.h"

#include "measure/measure.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>

#include <chrono>

namespace {

// The accessible name holds the caption, so that what a screen reader says matches what the
// operator sees; where the caption alone does not say what the button does, the name adds it.
QPushButton* make_button(QWidget* parent, const char* name, const char* caption, int left,
                         int width, const char* accessible_name, const char* description) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 8, width, 33);
    button->setAccessibleName(QString::fromLatin1(accessible_name));
    button->setAccessibleDescription(QString::fromLatin1(description));
    // Neither Enter nor Escape presses a button of this window.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Spurious"));
    setFixedSize(591, 355);

    Command1 = make_button(this, "Command1", "PRESET", 24, 101, "Preset",
                           "Presets the analyzer and logs that it was preset");

    txtRslt = new QPlainTextEdit(this);
    txtRslt->setObjectName(QStringLiteral("txtRslt"));
    txtRslt->setAccessibleName(QStringLiteral("Results log"));
    txtRslt->setAccessibleDescription(
        QStringLiteral("Every heading and every answer of the analyzer, as received; editable, "
                       "never saved"));
    txtRslt->setGeometry(24, 52, 533, 293);
    txtRslt->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtRslt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtRslt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtRslt->setTabChangesFocus(true);
    QFont font(QStringLiteral("Lucida Sans Unicode"), 9);
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    txtRslt->setFont(font);

    Command2 = make_button(this, "Command2", "Orvanel", 152, 105, "Orvanel spurious table",
                           "Measures the spurious table over three frequency ranges and logs it "
                           "group by group");
    Command3 = make_button(this, "Command3", "Harmonics", 280, 105, "Harmonics",
                           "Measures the harmonics of a 2 GHz fundamental and logs them");
    Command4 = make_button(this, "Command4", "Point F Meas", 408, 105,
                           "Point F Meas, fixed-frequency spurious",
                           "Measures the marker level at eight fixed frequencies, 1000 to 8000 "
                           "MHz, and logs one answer for each");

    setTabOrder(Command1, txtRslt);
    setTabOrder(txtRslt, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, Command4);
    Command1->setFocus(Qt::OtherFocusReason);

    connect(Command1, &QPushButton::clicked, this, [this] { run(Command1_Click); });
    connect(Command2, &QPushButton::clicked, this, [this] { run(Command2_Click); });
    connect(Command3, &QPushButton::clicked, this, [this] { run(Command3_Click); });
    connect(Command4, &QPushButton::clicked, this, [this] { run(Command4_Click); });
}

void Form1::run(void (*handler)(WindowPort&)) {
    handler(*this);
    if (m_close_pending && !connection_running()) {
        m_close_pending = false;
        close();
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    if (connection_running()) {
        // The analyzer's descriptor stays open until the operation and both offline steps end.
        m_close_pending = true;
        event->ignore();
        return;
    }
    event->accept();
}

void Form1::append_result(const std::u16string& text) {
    // Inserted through the log's own caret, which thus ends behind the text. The view's updates
    // are held meanwhile: scrolling a shown view copies its whole picture at once, on every
    // append; held, the scroll only moves the view, and the next paint draws it once.
    QWidget* view = txtRslt->viewport();
    const bool held = !view->updatesEnabled();
    view->setUpdatesEnabled(false);
    txtRslt->insertPlainText(QString::fromStdU16String(text));
    txtRslt->ensureCursorVisible();
    if (!held)
        view->setUpdatesEnabled(true);
}

void Form1::process_events() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void Form1::pause_ms(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

double Form1::clock_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Form1::show_error(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Orvanel"),
                    QString::fromStdString(message), QMessageBox::Ok, this);
    box.exec();
}
