// Thousands of clicks in a row on the shown Win32 window, with clicks and close requests
// arriving during the status waits: every click is one connection, opened and taken offline
// once, each window's log holds exactly what the analyzer answered while it was open, a close
// ends the window only once its operation is over, and the clicks leave no memory behind.
#include "measure/measure.h"
#include "tests/support/sim_bus.h"
#include "tests/support/soak_plan.h"
#include "tests/support/virtual_time_form.h"
#include "tests/support/win32_window.h"
#include "ui/win32/form1.h"

#include <windows.h>

#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <type_traits>

using namespace testing_support;

namespace {

using SoakForm = VirtualTimeForm<Form1>;

// The bytes in use on the C runtime's heap, where everything the program allocates lives. The
// system's controls keep their own on the process heap: the edit control holds on to the room
// its text once took and caches the glyphs and lines it has laid out, which says nothing about
// the program.
size_t heap_in_use() {
    HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    if (!HeapLock(heap))
        return 0;
    size_t used = 0;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            used += entry.cbData;
    HeapUnlock(heap);
    return used;
}

void expect_log(const std::wstring& text, const std::wstring& expected) {
    testing_support::expect_log(narrow(text), narrow(expected));
}

// Empties the log and its edit history, as a fresh window would have them.
void empty_log(HWND log) {
    SetWindowTextW(log, L"");
    SendMessageW(log, EM_EMPTYUNDOBUFFER, 0, 0);
}

// The log's text as it was when its window went: a window closed during a wait is destroyed
// at the end of its operation, and its text with it.
HWND watched_log = nullptr;
std::wstring last_text;

LRESULT CALLBACK keep_last_text(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && call->message == WM_DESTROY && call->hwnd == watched_log)
        last_text = window_text(call->hwnd);
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The heap in use once the window has settled: the least of a few looks. The window's own
// event processing, without the soak's additions.
size_t settled_heap(Form1& form) {
    size_t least = SIZE_MAX;
    for (int i = 0; i < 5; ++i) {
        form.Form1::process_events();
        least = std::min(least, heap_in_use());
    }
    return least;
}

// The soak's window and what it has shown; a window that was closed gives way to a new one,
// as the program run again would.
struct Window {
    std::unique_ptr<SoakForm> form;
    HWND buttons[5] = {};
    HWND log = nullptr;
    std::wstring expected; // what its log must hold

    void open() {
        form.reset();
        form = std::make_unique<SoakForm>();
        form->show();
        form->process_events();
        const char* names[] = {"Command1", "Command2", "Command3", "Command4"};
        for (int i = 0; i < 4; ++i)
            buttons[i + 1] = control(*form, names[i]);
        log = control(*form, "txtRslt");
        watched_log = log;
        expected.clear();
    }
};

} // namespace

TEST(Soak, ThousandsOfClicksWithClicksAndClosesDuringTheWaits) {
    constexpr int rounds = 6;
    constexpr int clicks_per_round = 200;
    ASSERT_TRUE(on_own_desktop());
    std::mt19937 rng(20261222);
    const Round warm_up = make_round(rng, 100);
    SimBus bus(round_scenario(warm_up));
    const std::unique_ptr<std::remove_pointer_t<HHOOK>, decltype(&UnhookWindowsHookEx)> hook(
        SetWindowsHookExW(WH_CALLWNDPROC, keep_last_text, nullptr, GetCurrentThreadId()),
        &UnhookWindowsHookEx);
    ASSERT_NE(hook, nullptr);

    Window w;
    int thrown_clicks = 0, closes = 0;
    bool closes_thrown_in = true;
    bool close_requested = false;
    auto on_wait = [&] {
        // A wait keeps the window open whatever arrives.
        EXPECT_TRUE(IsWindowVisible(w.form->hwnd()));
        const unsigned dice = rng() % 4096;
        if (dice < 200) {
            ++thrown_clicks;
            PostMessageW(w.buttons[1 + dice % 4], BM_CLICK, 0, 0);
        } else if (dice == 200 && closes_thrown_in) {
            close_requested = true;
            PostMessageW(w.form->hwnd(), WM_CLOSE, 0, 0);
        }
    };
    auto open = [&] {
        w.open();
        w.form->on_wait = on_wait;
    };
    auto click_all = [&](const Round& r) {
        for (std::size_t k = 0; k < r.buttons.size(); ++k) {
            SendMessageW(w.buttons[r.buttons[k]], BM_CLICK, 0, 0);
            w.expected += widen(r.logged[k]);
            ASSERT_FALSE(connection_running());
            // A close that came during the operation takes effect when it has ended.
            ASSERT_EQ(IsWindow(w.form->hwnd()) != FALSE, !close_requested);
            if (close_requested) {
                expect_log(last_text, w.expected);
                MSG quit;
                EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
                    << "the closed window did not end the program";
                ++closes;
                close_requested = false;
                open();
            }
        }
    };

    open();
    click_all(warm_up);
    ASSERT_EQ(connections(bus.trace(), true), "100 connections");
    expect_log(window_text(w.log), w.expected);
    empty_log(w.log);
    w.expected.clear();

    // The analyzer's answers are used up as they are given; every round starts the stand-in
    // afresh on answers of its own.
    std::vector<Round> plan;
    for (int i = 0; i < rounds; ++i)
        plan.push_back(make_round(rng, clicks_per_round));

    std::wstring second_half;
    for (int i = rounds / 2; i < rounds; ++i)
        second_half += widen(plan[i].log());

    // Memory is compared over the second half, from and to the same state of the driver and an
    // empty log, so the second half has clicks thrown in but no closes: a new window is not the
    // state the half began in. The soak's own record of the log has its room before the half.
    size_t before = 0;
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        bus.restart_driver(round_scenario(plan[i]));
        if (i == rounds / 2) {
            expect_log(window_text(w.log), w.expected);
            empty_log(w.log);
            w.expected.clear();
            w.expected.reserve(second_half.size());
            closes_thrown_in = false;
            before = settled_heap(*w.form);
        }
        click_all(plan[i]);
        ASSERT_EQ(connections(bus.trace()), std::to_string(clicks_per_round) + " connections");
    }
    EXPECT_GT(thrown_clicks, 100);
    EXPECT_GT(closes, 1);
    expect_log(window_text(w.log), second_half);

    bus.restart_driver(round_scenario(plan[rounds / 2]));
    empty_log(w.log);
    const size_t after = settled_heap(*w.form);
    std::fprintf(stderr,
                 "heap in use over the second half: %zu before, %zu after; %d clicks thrown in, "
                 "%d closes\n",
                 before, after, thrown_clicks, closes);
    // 16 KiB: a leak of 30 bytes a click over the half's clicks would pass it.
    EXPECT_LT(after, before + 16 * 1024) << "the clicks left memory behind";
    // The measure sees what the program allocates.
    const std::vector<char> block(64 * 1024, 1);
    EXPECT_GE(heap_in_use(), after + block.size());
}
