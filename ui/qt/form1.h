// The program's one window on Qt: four buttons and the results log, built from the form's table.
#pragma once

#include "measure/clicks.h"
#include "measure/window_port.h"
#include "ui/held_results.h"

#include <QString>
#include <QWidget>

class QPlainTextEdit;

class Form1 : public QWidget, public WindowPort {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);

    // The one way text reaches the results log: it replaces the selection, the caret stays
    // behind it and the log scrolls to it; the focus stays where it is.
    // A result that does not fit is kept, in order with the ones after it, and goes in as soon
    // as the user has made room; the first time, the user is told.
    void append_result(const std::u16string& text) override;

    // The most characters the log holds: half of what one Qt 5 string can, so that a copy of the
    // whole log still fits in one. Tests make it small.
    static constexpr qsizetype default_log_capacity = qsizetype{1} << 29;
    void set_log_capacity(qsizetype characters) { m_log_capacity = characters; }
    // Results waiting for room, oldest first.
    const std::deque<QString>& held_results() const { return m_held.held(); }

    void process_events() override;
    void pause_ms(int ms) override;
    double clock_seconds() override;
    void show_error(const std::string& message) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter on a button that has the focus clicks it, as Space does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool insert(const QString& text);
    void show_held();
    void tell_full();

    QPlainTextEdit* txtRslt = nullptr;
    CloseRule m_close_rule;
    qsizetype m_log_capacity = default_log_capacity;
    HeldResults<QString> m_held;
    bool m_inserting = false;
};
