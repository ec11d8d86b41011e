// A Form1 on the screen, as the user has it, for benchmarks that run the program's procedures.
#pragma once

#include "ui/qt/form1.h"

#include <QApplication>
#include <QTest>

#include <stdexcept>

namespace bench {

inline void show_and_wait(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        throw std::runtime_error("the window was never shown");
}

} // namespace bench
