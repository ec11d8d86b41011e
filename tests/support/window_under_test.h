// One window test suite for both front-ends: what a test does to the window and reads from it,
// through a small adapter per toolkit. Each window test program links one adapter.
#pragma once

#include "measure/window_port.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

enum class Key { tab, shift_tab, space, enter, keypad_enter, escape, undo };

// A message box as it was shown, answered with OK as soon as it opened.
struct ShownBox {
    std::string caption;
    std::string text;
    bool error_icon = false;
    bool only_ok = false;
    bool owned = false; // by the window
};

class WindowUnderTest {
public:
    virtual ~WindowUnderTest() = default;
    // The shown window as the procedures see it.
    virtual WindowPort& port() = 0;
    // A click on a button of the form, by its name; it returns when the click's handler has.
    virtual void click(const char* button) = 0;
    // A key as the keyboard sends it, to the control with the focus.
    virtual void press(Key key) = 0;
    virtual void type(const std::string& text) = 0;
    virtual void focus(const char* control) = 0;
    // The name of the control with the focus.
    virtual std::string focused() = 0;
    // The log's text, a CR LF for each line break.
    virtual std::string log_text() = 0;
    virtual void clear_log() = 0;
    // The log's selection in characters; both ends before any line break in the cases here.
    virtual void select(int start, int end) = 0;
    virtual std::pair<int, int> selection() = 0;
    // A close request, as the close box sends it.
    virtual void request_close() = 0;
    virtual bool is_open() = 0;
    // Queues `then` as a window event: it runs when the window next handles its events.
    virtual void post(std::function<void()> then) = 0;
    // Handles the window's pending events.
    virtual void handle_events() = 0;
    // The message boxes shown since the window was made.
    virtual std::vector<ShownBox> boxes() = 0;
};

// The toolkit's Form1, made and shown, on the real clock.
std::unique_ptr<WindowUnderTest> make_window();

} // namespace testing_support
