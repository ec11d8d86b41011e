// The Win32 window's tests: keys as the keyboard sends them, the log's text, and message boxes
// read and answered as they open.
#pragma once

#include "platform/wide_text.h"
#include "ui/win32/form1.h"

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

// Whether the test program runs on a desktop of its own, made before its first window. Programs
// that run side by side under one wine server would otherwise share one foreground window and
// one keyboard, and the first window on wine's shared desktop starts the process that draws it,
// which keeps the test program's output open long after the program has ended.
bool on_own_desktop();

// Presses and releases a key with the given keys held, through the system's input queue, then
// lets the window handle everything that follows from it.
void press(Form1& form, WORD key, std::initializer_list<WORD> held = {});
// Types the characters as the keyboard would send them.
void type(Form1& form, const std::wstring& text);

// A control of the window by its name in the form ("Command1", "txtRslt", ...).
HWND control(const Form1& form, const char* name);

std::wstring window_text(HWND window);
// The program's own conversions, under the names the tests use.
using platform::narrow;
using platform::widen;

// A message box as it was shown, answered with OK as soon as it opened.
struct SeenBox {
    std::wstring caption;
    std::wstring text;
    HWND owner = nullptr;
    bool error_icon = false;
    std::vector<int> buttons;
};

// Watches this thread's message boxes while it lives.
class MessageBoxWatch {
public:
    MessageBoxWatch();
    ~MessageBoxWatch();
    MessageBoxWatch(const MessageBoxWatch&) = delete;
    MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;
    const std::vector<SeenBox>& seen() const;

private:
    HHOOK m_hook;
};

// Replaces a function that the test program imports from a system library, for every caller in
// the program; returns the function it replaced, or nullptr where the program imports no such.
void* replace_import(const char* library, const char* function, void* replacement);

} // namespace testing_support
