// A Form1 on the screen, as the user has it, for benchmarks that run the program's procedures.
#pragma once

#include "bench/support/bench_support.h"
#include "ui/qt/form1.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <stdexcept>

namespace bench {

inline void show_and_wait(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        throw std::runtime_error("the window was never shown");
}

// Fills a log with `lines` answer lines at its end, quickly, in pieces of 10,000, none of them
// undoable, and leaves the caret behind them.
inline void fill(QPlainTextEdit& log, int lines) {
    constexpr int piece_lines = 10000;
    QString piece;
    for (const std::u16string& line : answer_lines(piece_lines))
        piece += QString::fromStdU16String(line);
    const qsizetype line_size = piece.size() / piece_lines;
    QTextCursor cursor(log.document());
    cursor.movePosition(QTextCursor::End);
    log.document()->setUndoRedoEnabled(false);
    for (int held = 0; held < lines; held += piece_lines)
        cursor.insertText(held + piece_lines <= lines ? piece
                                                      : piece.left(line_size * (lines - held)));
    log.document()->setUndoRedoEnabled(true);
    log.setTextCursor(cursor);
    QCoreApplication::processEvents();
}

// The Form1's log.
inline QPlainTextEdit& log_of(QWidget& form) {
    return *form.findChild<QPlainTextEdit*>(QStringLiteral("txtRslt"));
}

} // namespace bench
