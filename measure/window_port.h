// What the measurement procedures need from the window and the operating system.
#pragma once

#include <string>

class WindowPort {
public:
    virtual ~WindowPort() = default;
    // Inserts the text at the results log's selection and leaves the caret behind it.
    virtual void append_result(const std::u16string& text) = 0;
    // Runs every window event that is pending now, then returns.
    virtual void process_events() = 0;
    // Sleeps the window's thread; no window events are processed meanwhile.
    virtual void pause_ms(int ms) = 0;
    // Seconds on a monotonic clock: it never jumps and never wraps at midnight.
    virtual double clock_seconds() = 0;
    // A modal error message with the caption "Orvanel".
    virtual void show_error(const std::string& message) = 0;
};
