// The program's own wWinMain, compiled under another name and run until its window shows: no
// driver loaded before the first click, and the box its reporter shows for a refused
// registration before the program ends.
#include "tests/support/form_expectations.h"
#include "tests/support/refusals.h"
#include "tests/support/sim_bus.h"
#include "tests/support/win32_window.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

extern "C" int WINAPI orvanel_wWinMain(HINSTANCE, HINSTANCE, PWSTR, int);

using namespace testing_support;

namespace {

// What a test does once the program's window shows; it runs from the program's message loop.
std::function<void(HWND form)> on_shown;

HWND shown_form() {
    HWND form = FindWindowW(L"#32770", widen(expected_form::caption).c_str());
    return form && IsWindowVisible(form) ? form : nullptr;
}

void CALLBACK look(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND form = shown_form();
    if (!form)
        return;
    KillTimer(nullptr, timer);
    on_shown(form);
}

int run_program(std::function<void(HWND form)> then) {
    on_shown = std::move(then);
    // A thread's timer: the program's own message loop runs it.
    SetTimer(nullptr, 0, 10, look);
    wchar_t no_arguments[] = L"";
    return orvanel_wWinMain(GetModuleHandleW(nullptr), nullptr, no_arguments, SW_SHOWDEFAULT);
}

bool driver_loaded() { return GetModuleHandleW(widen(stand_in_name()).c_str()); }

} // namespace

TEST(Win32Main, ShowsTheWindowWithNoDriverLoaded) {
    ASSERT_TRUE(on_own_desktop());
    // A driver loaded too early would be this one.
    SimBus bus;
    ASSERT_FALSE(driver_loaded());
    bool shown = false;
    bool loaded = true;
    EXPECT_EQ(run_program([&](HWND form) {
                  shown = true;
                  loaded = driver_loaded();
                  PostMessageW(form, WM_CLOSE, 0, 0);
              }),
              0);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(loaded);
}

namespace {

MessageBoxWatch* watch = nullptr;
HWND watched_form = nullptr;

// The boxes seen by the time the program ends, on the error output.
void report_boxes() {
    for (const SeenBox& box : watch->seen())
        std::fprintf(stderr, "box %s: %s / error icon %d / only OK %d / owned %d\n",
                     narrow(box.caption).c_str(), narrow(box.text).c_str(), box.error_icon,
                     box.buttons == std::vector<int>{IDOK}, box.owner && box.owner == watched_form);
}

} // namespace

// The refusals that end the program: wWinMain's reporter shows each in the window's error box,
// then the program ends with status 1.
TEST(Win32Main, ARefusedRegistrationIsShownInTheWindowsBoxThenEndsTheProgram) {
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.result);
        // The program that dies is a copy of this one, which makes the same bus.
        SimBus refusing("time = \"virtual\"\nregister = [" + std::to_string(c.result) + "]\n");
        auto run = [] {
            watch = new MessageBoxWatch;
            std::atexit(report_boxes);
            run_program([](HWND form) {
                watched_form = form;
                HWND preset = FindWindowExW(form, nullptr, L"Button", L"PRESET");
                SendMessageW(preset, BM_CLICK, 0, 0);
                std::fprintf(stderr, "the click went on\n");
            });
            std::fprintf(stderr, "the program returned\n");
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                    std::string("box Orvanel: ") + c.message +
                        " / error icon 1 / only OK 1 / owned 1");
    }
}
