// What a click does, decided once for both front-ends: the four buttons and their operations,
// and the rule for a close while an operation runs.
#pragma once

#include "measure/measure.h"

#include <cstddef>

// A button of the form and the handler its click runs.
struct Button {
    const char* control;
    Operation handler;
};

// The form's buttons in its tab order: the n-th button a front-end makes runs the n-th handler.
inline constexpr Button buttons[] = {{"Command1", Command1_Click},
                                     {"Command2", Command2_Click},
                                     {"Command3", Command3_Click},
                                     {"Command4", Command4_Click}};
inline constexpr std::size_t button_count = sizeof buttons / sizeof buttons[0];

// A close asked for while an operation runs is held until the operation, with both offline
// steps, has finished: the analyzer's descriptor must not stay open behind a closed window.
class CloseRule {
public:
    // Runs the button's handler; true when the window is to close now, because a close was
    // asked for while the operation ran and no operation runs any more.
    bool click(WindowPort& window, const Button& button);
    // A close request: true when the window may close now; otherwise the click that ends the
    // running operation says so.
    bool may_close();

private:
    bool close_pending = false;
};
