// The program's one window on Qt: four buttons and the results log, built from the form's table.
#pragma once

#include "measure/clicks.h"
#include "measure/window_port.h"

#include <QWidget>

class QPlainTextEdit;

class Form1 : public QWidget, public WindowPort {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);

    // The one way text reaches the results log: it replaces the selection, the caret stays
    // behind it and the log scrolls to it; the focus stays where it is.
    void append_result(const std::u16string& text) override;

    void process_events() override;
    void pause_ms(int ms) override;
    double clock_seconds() override;
    void show_error(const std::string& message) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter on a button that has the focus clicks it, as Space does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* txtRslt = nullptr;
    CloseRule m_close_rule;
};
