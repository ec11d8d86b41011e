#include "ui/qt/form1.h"

#include "measure/clicks.h"
#include "ui/form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {

// Qt lays a window out in pixels at 96 dots per inch and scales them itself on a finer screen.
constexpr int logical_dpi = 96;

QRect geometry_of(const form::Control& c) {
    return QRect(form::to_pixels(c.left, logical_dpi), form::to_pixels(c.top, logical_dpi),
                 form::to_pixels(c.width, logical_dpi), form::to_pixels(c.height, logical_dpi));
}

QString text_of(const char16_t* text) { return QString::fromUtf16(text); }

QPushButton* make_button(QWidget* parent, const form::Control& c) {
    auto* button = new QPushButton(text_of(c.caption), parent);
    // No button is a default button: Enter presses only the button that has the focus (the
    // window's key filter) and Escape none. An auto-default button would also turn into the
    // default one, and be drawn as such, whenever it takes the focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QPlainTextEdit* make_log(QWidget* parent, const form::Control& c) {
    auto* log = new QPlainTextEdit(text_of(c.caption), parent);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setTabChangesFocus(true);
    const form::Font& f = form::log_font;
    QFont font(text_of(f.face), f.points);
    // Where the face is missing, the platform's sans-serif stands in at the same size.
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(f.weight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strike_out);
    log->setFont(font);
    return log;
}

} // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(text_of(form::caption));
    setFixedSize(form::to_pixels(form::client_width, logical_dpi),
                 form::to_pixels(form::client_height, logical_dpi));

    QWidget* previous = nullptr;
    std::size_t next_button = 0;
    for (const form::Control& c : form::controls) {
        QWidget* widget = nullptr;
        if (c.kind == form::Kind::results_log) {
            txtRslt = make_log(this, c);
            widget = txtRslt;
        } else {
            QPushButton* button = make_button(this, c);
            const Button& clicked = buttons[next_button++];
            connect(button, &QPushButton::clicked, this, [this, &clicked] {
                if (m_close_rule.click(*this, clicked))
                    close();
            });
            button->installEventFilter(this);
            widget = button;
        }
        widget->setObjectName(QString::fromLatin1(c.name));
        widget->setGeometry(geometry_of(c));
        widget->setAccessibleName(text_of(c.accessible_name));
        widget->setAccessibleDescription(text_of(c.description));
        if (previous)
            setTabOrder(previous, widget);
        else
            widget->setFocus(Qt::OtherFocusReason);
        previous = widget;
    }
    // Whatever the user takes out of a full log makes room for the results held meanwhile; shown
    // once the user's edit is over, not inside it. Only while results are held: a queued call on
    // every append would pile up through a long run of appends.
    connect(txtRslt, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_inserting && !m_held.held().empty())
            QTimer::singleShot(0, this, [this] { show_held(); });
    });
}

void Form1::closeEvent(QCloseEvent* event) {
    if (m_close_rule.may_close())
        event->accept();
    else
        event->ignore();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Plain Enter, from either key; a key held down clicks once, as Space does.
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QWidget::eventFilter(watched, event);
    if (!key->isAutoRepeat())
        static_cast<QPushButton*>(watched)->click();
    return true;
}

void Form1::append_result(const std::u16string& text) {
    m_held.append(
        QString::fromStdU16String(text), txtRslt->textCursor().hasSelection(),
        [this](const QString& shown) { return insert(shown); }, [this] { tell_full(); });
}

// Puts one result in over the selection; false where it does not fit.
bool Form1::insert(const QString& text) {
    const QTextCursor caret = txtRslt->textCursor();
    // The document counts one character more than it shows: its last paragraph's end.
    const qsizetype now = txtRslt->document()->characterCount() - 1;
    if (now - (caret.selectionEnd() - caret.selectionStart()) + text.size() > m_log_capacity)
        return false;
    m_inserting = true;
    // Inserted through the log's own caret, which thus ends behind the text. The view's updates
    // are held meanwhile: scrolling a shown view copies its whole picture at once, on every
    // append; held, the scroll only moves the view, and the next paint draws it once.
    QWidget* view = txtRslt->viewport();
    const bool held = !view->updatesEnabled();
    view->setUpdatesEnabled(false);
    // A result ends the log's undo history: no Ctrl+Z takes an answer out of the log, and the
    // history holds no copy of the answers. What the user types after it is undoable again.
    QTextDocument* document = txtRslt->document();
    document->setUndoRedoEnabled(false);
    txtRslt->insertPlainText(text);
    document->setUndoRedoEnabled(true);
    // With the caret at the end, as it is while the user leaves the log alone, showing it is
    // scrolling to the bottom: the scroll bar's end, which the layout has just worked out, costs
    // nothing more, while finding the caret's line costs a fifth of an append.
    if (txtRslt->textCursor().atEnd()) {
        QScrollBar* bar = txtRslt->verticalScrollBar();
        bar->setValue(bar->maximum());
    } else {
        txtRslt->ensureCursorVisible();
    }
    if (!held)
        view->setUpdatesEnabled(true);
    m_inserting = false;
    return true;
}

void Form1::show_held() {
    m_held.show(txtRslt->textCursor().hasSelection(),
                [this](const QString& shown) { return insert(shown); });
}

void Form1::tell_full() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Orvanel"),
                    text_of(form::log_full_message), QMessageBox::Ok, this);
    box.exec();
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
