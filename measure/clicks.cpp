#include "measure/clicks.h"

bool CloseRule::click(WindowPort& window, const Button& button) {
    // A click while an operation runs comes only from a status wait's event processing; the
    // connection ignores it.
    button.handler(window);
    if (!close_pending || connection_running())
        return false;
    close_pending = false;
    return true;
}

bool CloseRule::may_close() {
    if (!connection_running())
        return true;
    close_pending = true;
    return false;
}
