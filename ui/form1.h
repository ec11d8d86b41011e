// The program's one window: four buttons and the results log.
#pragma once

#include "measure/window_port.h"

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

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

private:
    // A click while an operation runs comes only from a status wait's event processing; the
    // connection ignores it. A close then waits until the operation is done.
    void run(void (*handler)(WindowPort&));

    QPushButton* Command1;
    QPlainTextEdit* txtRslt;
    QPushButton* Command2;
    QPushButton* Command3;
    QPushButton* Command4;
    bool m_close_pending = false;
};
