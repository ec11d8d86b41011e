// The Win32 window's clicks through the stand-in driver: the operations, what a status wait lets
// through, the pauses, the clock and the message boxes.
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "tests/support/sim_bus.h"
#include "tests/support/win32_window.h"
#include "ui/win32/form1.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstdio>

using namespace testing_support;

namespace {

// The bus is declared before the form, so it exists when the form is built and outlives it:
// members are destroyed in reverse order.
class Win32OperationsTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no click goes to a null window.
    void SetUp() override {
        ASSERT_NE(form.hwnd(), nullptr);
        form.show();
        form.process_events();
    }
    HWND button(const char* name) { return control(form, name); }
    std::string text() { return narrow(window_text(control(form, "txtRslt"))); }
    // Sent rather than posted: the call returns only after the click has been handled, so the log
    // and the bus calls can be read on the next line.
    void click(const char* name) { SendMessageW(button(name), BM_CLICK, 0, 0); }

    SimBus bus;
    Form1 form;
};

} // namespace

TEST_F(Win32OperationsTest, HarmonicsAndFixedFrequencyClicksKeepEveryCharacter) {
    // The blanks expected below bring each answer to 100 characters as it was read, before the log
    // rewrites it: 3 + 97 with the NUL counted, 7 + 93 and 10 + 90. So the first line shows only
    // 99 characters, "ab" and 97 blanks. The explicit length 3 keeps the NUL; the bare literal
    // would stop at "a".
    const std::vector<std::string> answers = {std::string("a\0b", 3), "one\rtwo", "three\nfour"};
    Replies replies = answers;
    // Goes in front, so HARM? answers "3" first and the three awkward strings after it.
    replies.insert(replies.begin(), "3");
    SimBus scripted(scenario(
        {{"HARM?", replies}, {"MFL?", {"-10", "-11", "-12", "-13", "-14", "-15", "-16", "-17"}}}));
    click("Command3");
    click("Command4");
    // The NUL is left out, the lone CR and LF break the line; the blanks stay as read.
    std::string expected = "Harmonics\r\n\r\n" + padded_line("3") + "ab" + std::string(97, ' ') +
                           "\r\n" + "one\r\ntwo" + std::string(93, ' ') + "\r\n" + "three\r\nfour" +
                           std::string(90, ' ') + "\r\n" + "Spurious: Fixed Frequency Mode\r\n\r\n";
    for (const char* level : {"-10", "-11", "-12", "-13", "-14", "-15", "-16", "-17"})
        expected += padded_line(level);
    EXPECT_EQ(text(), expected);
    Calls calls = scripted.calls();
    // One open for each of the two clicks.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), open_call()), 2);
    EXPECT_EQ(calls.back(), offline_call(0));
}

namespace {

// The window's last moment: how far the bus had got and what the log held.
struct LastMoment {
    // Set by the test before the hook is installed; the hook fills in the three fields that follow
    // them. The bus is borrowed and must outlive the hook.
    HWND window = nullptr;
    HWND log = nullptr;
    const SimBus* bus = nullptr;
    bool seen = false;
    std::size_t calls = 0;
    std::string text;
};
// A hook procedure gets no pointer of the caller's, so the record reaches it through this global.
// Null means there is nothing to record.
LastMoment* last_moment = nullptr;

// Windows calls this before the window is destroyed, so its log can still be read. Other windows
// of the thread pass here too, hence the comparison with the handle.
LRESULT CALLBACK on_destroy(int code, WPARAM wparam, LPARAM lparam) {
    LastMoment* m = last_moment;
    if (code == HCBT_DESTROYWND && m && !m->seen && reinterpret_cast<HWND>(wparam) == m->window) {
        m->seen = true;
        m->calls = m->bus->calls().size();
        m->text = narrow(window_text(m->log));
    }
    // The result must be passed on: a nonzero value would forbid the destruction.
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

struct Closer {
    const char* name;
    void (*close)(HWND window);
};

} // namespace

// A click and a close that come while a status wait handles events: the click is ignored, the
// close waits until the operation has sent both offline steps, then the program ends.
TEST(Win32CloseDuringAWait, IsHeldUntilTheOperationEndsAndTheClickIsIgnored) {
    // Each way only queues its message or keystrokes, so none closes the window before the
    // operation has started.
    const Closer closers[] = {
        {"close box", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
        {"system menu", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"Alt+F4",
         [](HWND) {
             INPUT keys[4] = {};
             // Each pair is a key and whether it is released: Alt down, F4 down, F4 up, Alt up.
             // Releasing both leaves no key held for later input.
             const WORD order[4][2] = {{VK_MENU, 0}, {VK_F4, 0}, {VK_F4, 1}, {VK_MENU, 1}};
             for (int i = 0; i < 4; ++i) {
                 keys[i].type = INPUT_KEYBOARD;
                 keys[i].ki.wVk = order[i][0];
                 keys[i].ki.dwFlags = order[i][1] ? KEYEVENTF_KEYUP : 0;
             }
             SendInput(4, keys, sizeof(INPUT));
         }},
    };
    for (const Closer& closer : closers) {
        SCOPED_TRACE(closer.name);
        SimBus waiting("time = \"virtual\"\n[replies]\n\"*STB?\" = [\"0\", \"0\", \"0\", \"128\", "
                       "\"128\", \"128\"]\n\"SPURI?\" = [\"0\"]\n");
        Form1 form;
        form.show();
        form.process_events();
        LastMoment moment;
        moment.window = form.hwnd();
        moment.log = control(form, "txtRslt");
        moment.bus = &waiting;
        last_moment = &moment;
        HHOOK hook = SetWindowsHookExW(WH_CBT, on_destroy, nullptr, GetCurrentThreadId());
        HWND other = control(form, "Command3");
        // Posted, so it stays in the queue although it is written first. The click sent to
        // Command2 below starts its operation at once, and this one is met only when that
        // operation handles events.
        PostMessageW(other, BM_CLICK, 0, 0);
        closer.close(form.hwnd());
        // Returns once the operation is over and the held close has been carried out; the checks
        // below pump no messages before they expect the window gone.
        SendMessageW(control(form, "Command2"), BM_CLICK, 0, 0);
        UnhookWindowsHookEx(hook);
        last_moment = nullptr;

        EXPECT_FALSE(IsWindow(form.hwnd()));
        MSG quit;
        // Also takes the quit message out of the queue, where it would end a later message loop of
        // this thread.
        EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(quit.wParam, 0u);
        Calls calls = waiting.calls();
        // Had the Command3 click been obeyed, there would be a second open.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), open_call()), 1);
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
                  (Calls{write_call(1, "SPURI OFF"), write_call(1, "CONTS"), offline_call(1),
                         offline_call(0)}));
        ASSERT_TRUE(moment.seen);
        // Equal counts mean that nothing was sent to the bus after the window began to go, so both
        // offline calls came before it.
        EXPECT_EQ(moment.calls, calls.size());
        EXPECT_EQ(moment.text, "Spurious\r\n\r\n" + padded_line("0"));
    }
}

namespace {

// The timer calls the window makes, recorded on their way to the system.
struct TimerCalls {
    bool refuse_high_resolution = false;
    std::vector<std::string> seen;
    // The system's own functions, stored by replace(); the recorders below call through them.
    decltype(&CreateWaitableTimerExW) create = nullptr;
    decltype(&SetWaitableTimer) set = nullptr;
    decltype(&timeBeginPeriod) begin_period = nullptr;
    decltype(&timeEndPeriod) end_period = nullptr;
};
TimerCalls timer_calls;

constexpr DWORD high_resolution = 0x00000002;

HANDLE WINAPI create_timer(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags,
                           DWORD access) {
    // Recorded before the refusal, so a refused attempt is in the list as well.
    timer_calls.seen.push_back((flags & high_resolution) ? "create high-resolution" : "create");
    if (timer_calls.refuse_high_resolution && (flags & high_resolution)) {
        // What Windows before 10 version 1803 answers.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return timer_calls.create(security, name, flags, access);
}

BOOL WINAPI set_timer(HANDLE timer, const LARGE_INTEGER* due, LONG period, PTIMERAPCROUTINE routine,
                      LPVOID argument, WINBOOL resume) {
    // A negative due time is relative, in units of 100 ns: 10 ms is 10 * 10,000, recorded as "set
    // -100000".
    timer_calls.seen.push_back("set " + std::to_string(due->QuadPart));
    return timer_calls.set(timer, due, period, routine, argument, resume);
}

MMRESULT WINAPI begin_period(UINT ms) {
    timer_calls.seen.push_back("begin period " + std::to_string(ms));
    return timer_calls.begin_period(ms);
}

MMRESULT WINAPI end_period(UINT ms) {
    timer_calls.seen.push_back("end period " + std::to_string(ms));
    return timer_calls.end_period(ms);
}

// F is deduced from both arguments, so a recorder whose signature differs from the original's does
// not compile. A failed assertion leaves only this helper, not the test that called it.
template <typename F> void replace(const char* library, const char* name, F& original, F by) {
    void* previous = replace_import(library, name, reinterpret_cast<void*>(by));
    ASSERT_NE(previous, nullptr) << name << " is not imported from " << library;
    original = reinterpret_cast<F>(previous);
}

// Ticks divided by ticks per second: 25,000,000 at a frequency of 10,000,000 gives 2.5.
double seconds(LARGE_INTEGER counter) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

} // namespace

// The system's default tick would make the status wait's 10 ms pause last 15.6 ms: the window
// asks for a high-resolution timer, and where that is refused, for a 1 ms tick around the pause.
TEST(Win32Pause, AsksForTheFineTimer) {
    TimerCalls& t = timer_calls;
    replace("kernel32.dll", "CreateWaitableTimerExW", t.create, &create_timer);
    replace("kernel32.dll", "SetWaitableTimer", t.set, &set_timer);
    replace("winmm.dll", "timeBeginPeriod", t.begin_period, &begin_period);
    replace("winmm.dll", "timeEndPeriod", t.end_period, &end_period);
    struct Case {
        bool refused;
        std::vector<std::string> calls;
    };
    // The lists are compared whole, so order counts and extra calls fail. After a refusal there
    // must be neither a plain "create" nor a "set", and the 1 ms period must be ended as well as
    // begun.
    const Case cases[] = {
        {false, {"create high-resolution", "set -100000"}},
        {true, {"create high-resolution", "begin period 1", "end period 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused ? "refused" : "granted");
        t.refuse_high_resolution = c.refused;
        t.seen.clear();
        // Built after the list is cleared and the imports are replaced, so a timer call counts
        // whether the constructor or the pause makes it.
        Form1 form;
        LARGE_INTEGER before;
        LARGE_INTEGER after;
        QueryPerformanceCounter(&before);
        form.pause_ms(10);
        QueryPerformanceCounter(&after);
        EXPECT_EQ(t.seen, c.calls);
        // A lower bound only, 0.1 ms under the 10 ms asked for: a busy machine may stretch the
        // pause, but it must not be cut short.
        EXPECT_GE(seconds(after) - seconds(before), 0.0099);
    }
    // The replaced imports serve the whole process, so they are put back for the tests that run
    // after this one.
    replace_import("kernel32.dll", "CreateWaitableTimerExW", reinterpret_cast<void*>(t.create));
    replace_import("kernel32.dll", "SetWaitableTimer", reinterpret_cast<void*>(t.set));
    replace_import("winmm.dll", "timeBeginPeriod", reinterpret_cast<void*>(t.begin_period));
    replace_import("winmm.dll", "timeEndPeriod", reinterpret_cast<void*>(t.end_period));
}

// The performance counter, which no change of the wall clock moves.
TEST(Win32Clock, IsThePerformanceCounter) {
    Form1 form;
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    // The form's reading is taken between two of the test's own, so it must lie between them, ends
    // included; a clock with another origin or unit would fall outside.
    QueryPerformanceCounter(&before);
    double now = form.clock_seconds();
    QueryPerformanceCounter(&after);
    EXPECT_GE(now, seconds(before));
    EXPECT_LE(now, seconds(after));
}
