// The references the Windows benchmarks hold the program against: the least a program must do
// to show the same window, to keep a 10 ms poll loop, or to fill an edit control.
#pragma once

#include <windows.h>

namespace bare {

// A dialog-class window from an empty in-memory template, with the form's caption, border and
// client size; nothing in it. Hidden until shown.
HWND dialog();
// The same window with the form's five controls in the form's places at 96 dpi (four push
// buttons with their captions and the log's control, a multi-line rich edit control in
// plain-text mode), none of the program's fonts, descriptions or subclassing.
HWND five_control_window();
// Steps from the bare window towards Form1, for the start-up: the program's fonts on the
// controls (the system's message font on the buttons, the log's own on the edit control; the
// fonts live as long as the process), and the controls' descriptions for screen readers.
void use_the_program_fonts(HWND window);
void describe(HWND window);

// The log's control as the program makes it: the system folder's rich edit control.
const wchar_t* log_class();

// A shown multi-line control of the log's size, styles and font, with no limit to its text, in
// a bare dialog of its own: an edit control ("EDIT") or the log's (log_class(), in plain-text
// mode). The font lives as long as the process.
HWND edit(const wchar_t* window_class);

// Fills a log's control with `lines` answer lines, quickly, in large pieces at the end, and puts
// the caret behind them; stops short where the process's address space runs low. The lines it
// holds.
int fill(HWND log, int lines);

// Runs every pending message of the thread through the dialog's keyboard interface.
void pump_pending(HWND dialog);
// Runs messages until the thread's quit message; the exit status.
int pump_until_quit(HWND dialog);

// A 10 ms pause on a high-resolution waitable timer, or where the system refuses one, on a
// plain waitable timer under timeBeginPeriod(1).
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    void wait_ms(int ms);

private:
    HANDLE m_timer = nullptr;
    bool m_period = false;
};

} // namespace bare
