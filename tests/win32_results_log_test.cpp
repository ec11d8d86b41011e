// The Win32 results log when it is full: nothing dropped, the user told once, the held results
// shown as soon as there is room. A small capacity stands in for memory running out.
#include "tests/support/win32_window.h"
#include "ui/win32/form1.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_support;

namespace {

class Win32ResultsLogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(form.hwnd(), nullptr);
        form.show();
        form.process_events();
    }
    HWND log() { return control(form, "txtRslt"); }
    std::string text() { return narrow(window_text(log())); }

    Form1 form;
};

void expect_full_box(const SeenBox& box, HWND owner) {
    EXPECT_EQ(narrow(box.caption), "Orvanel");
    const std::string said = narrow(box.text);
    for (const char* word : {"full", "Copy", "clear"})
        EXPECT_NE(said.find(word), std::string::npos) << said;
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
}

} // namespace

TEST_F(Win32ResultsLogTest, AResultThatDoesNotFitIsHeldAndTheUserToldOnce) {
    form.results_log().set_capacity(20);
    MessageBoxWatch watch;
    form.append_result(u"0123456789\n");
    EXPECT_TRUE(watch.seen().empty());
    // 11 characters in, 11 more would make 22.
    form.append_result(u"abcdefghij\r\n");
    EXPECT_EQ(text(), "0123456789\r\n");
    EXPECT_EQ(form.results_log().held().size(), 1u);
    ASSERT_EQ(watch.seen().size(), 1u);
    expect_full_box(watch.seen()[0], form.hwnd());

    // The user selects the log to copy it: nothing goes in over the selection, not even with a
    // new result. Then the user clears the log: the held results go in, in order, no new box.
    SendMessageW(form.hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(log()), TRUE);
    press(form, 'A', {VK_CONTROL});
    form.append_result(u"third\r\n");
    EXPECT_EQ(text(), "0123456789\r\n");
    press(form, VK_DELETE);
    EXPECT_EQ(text(), "abcdefghij\r\nthird\r\n");
    EXPECT_TRUE(form.results_log().held().empty());
    EXPECT_EQ(watch.seen().size(), 1u);

    // Full again later is news again.
    form.append_result(u"fourth\r\n");
    EXPECT_EQ(form.results_log().held().size(), 1u);
    EXPECT_EQ(watch.seen().size(), 2u);
    // A result arriving once there is room goes in behind the held one, never before it.
    SetWindowTextW(log(), L"");
    form.append_result(u"fifth\r\n");
    EXPECT_EQ(text(), "fourth\r\nfifth\r\n");
}

// The log takes results up to its last position: a result that fills it exactly goes in, line
// breaks counted once each as the log counts them, and only the one after it is held.
TEST_F(Win32ResultsLogTest, AResultThatFillsTheLogExactlyGoesIn) {
    struct Case {
        const char16_t* first;
        const char16_t* filling; // brings the log to exactly 20 positions
        const char* shown;
    };
    for (const Case& c : {
             Case{u"0123456789", u"abcdefghij", "0123456789abcdefghij"},
             Case{u"0123456789\r\n", u"abcdefgh\r\n", "0123456789\r\nabcdefgh\r\n"},
             Case{u"01234\n56789\r", u"abcdefg\r\n", "01234\r\n56789\r\nabcdefg\r\n"},
         }) {
        SCOPED_TRACE(c.shown);
        SetWindowTextW(log(), L"");
        form.results_log().set_capacity(20);
        MessageBoxWatch watch;
        form.append_result(c.first);
        form.append_result(c.filling);
        EXPECT_EQ(text(), c.shown);
        EXPECT_TRUE(form.results_log().held().empty());
        EXPECT_TRUE(watch.seen().empty());

        form.append_result(u"x");
        EXPECT_EQ(text(), c.shown);
        EXPECT_EQ(form.results_log().held().size(), 1u);
        EXPECT_EQ(watch.seen().size(), 1u);
        // Room for the held one again, so that the next case starts with none held.
        SetWindowTextW(log(), L"");
        EXPECT_TRUE(form.results_log().held().empty());
    }
}

// Ctrl+A in the rich edit control selects its closing paragraph mark too, one position past the
// text: a result over that selection replaces the whole log, and the log is not full.
TEST_F(Win32ResultsLogTest, AResultOverTheWholeLogSelectedReplacesIt) {
    for (const char16_t* before : {u"Harmonics\r\n\r\n    ", u"one\r\ntwo\r\n"}) {
        SetWindowTextW(log(), L"");
        MessageBoxWatch watch;
        form.append_result(before);
        SendMessageW(form.hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(log()), TRUE);
        press(form, 'A', {VK_CONTROL});
        form.append_result(u"Instrument Preset");
        EXPECT_EQ(text(), "Instrument Preset");
        EXPECT_TRUE(form.results_log().held().empty());
        EXPECT_TRUE(watch.seen().empty());
    }
}

// The control itself may give out first (memory runs out inside it) and take only part of a
// result: what it took comes out again, and the result is held whole.
namespace {

WNDPROC control_proc = nullptr;
// How many characters the control still takes of one insertion; -1 for all.
int control_room = -1;

LRESULT CALLBACK giving_out(HWND log, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == EM_REPLACESEL && control_room >= 0) {
        std::wstring part(reinterpret_cast<const wchar_t*>(lparam));
        part.resize(std::min(part.size(), static_cast<std::size_t>(control_room)));
        return CallWindowProcW(control_proc, log, message, wparam,
                               reinterpret_cast<LPARAM>(part.c_str()));
    }
    return CallWindowProcW(control_proc, log, message, wparam, lparam);
}

} // namespace

TEST_F(Win32ResultsLogTest, AResultTheControlTakesOnlyPartOfIsHeldWhole) {
    control_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(log(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(giving_out)));
    MessageBoxWatch watch;
    form.append_result(u"0123456789\r\n");
    control_room = 4;
    form.append_result(u"abcdefghij\r\n");
    EXPECT_EQ(text(), "0123456789\r\n");
    ASSERT_EQ(form.results_log().held().size(), 1u);
    EXPECT_EQ(watch.seen().size(), 1u);
    control_room = -1;
    form.append_result(u"end");
    EXPECT_EQ(text(), "0123456789\r\nabcdefghij\r\nend");
}

// The log's drawing is held while a result goes in: the view must still end on the caret, and
// the next paint must show it.
TEST_F(Win32ResultsLogTest, AppendsLeaveTheCaretInViewAndTheLogToBePainted) {
    for (int i = 0; i < 200; ++i)
        form.append_result(u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                           u"\r\n");
    RECT client;
    GetClientRect(log(), &client);
    ValidateRect(log(), nullptr);
    form.append_result(u"last");
    EXPECT_TRUE(GetUpdateRect(log(), nullptr, FALSE));
    DWORD end = 0;
    SendMessageW(log(), EM_GETSEL, reinterpret_cast<WPARAM>(&end), 0);
    POINTL caret = {-1, -1};
    SendMessageW(log(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&caret), end);
    EXPECT_GE(caret.y, 0);
    EXPECT_LT(caret.y, client.bottom);
    EXPECT_GT(SendMessageW(log(), EM_GETFIRSTVISIBLELINE, 0, 0), 150);
}

namespace {

// Opens the log's own menu from the keyboard's menu key and picks an item by its underlined
// letter, as the user would.
void pick_from_menu(HWND log, WORD letter) {
    INPUT keys[2] = {};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = letter;
        key.ki.wScan = static_cast<WORD>(MapVirtualKeyW(letter, MAPVK_VK_TO_VSC));
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    // Queued first: the menu's own loop reads it once the menu is open.
    SendInput(2, keys, sizeof(INPUT));
    SendMessageW(log, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(log), static_cast<LPARAM>(-1));
}

std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr))
        return L"(clipboard busy)";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

} // namespace

// The rich edit control has no menu of its own; the log keeps the one an edit control has.
TEST_F(Win32ResultsLogTest, TheLogsMenuCopiesWithCrLfAndSelectsAll) {
    ASSERT_TRUE(on_own_desktop());
    form.append_result(u"one\ntwo\r\nthree");
    SendMessageW(form.hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(log()), TRUE);
    // "one", its line break and "two": a line break is one position.
    SendMessageW(log(), EM_SETSEL, 0, 7);
    pick_from_menu(log(), 'C');
    EXPECT_EQ(narrow(clipboard_text()), "one\r\ntwo");

    SendMessageW(log(), EM_SETSEL, 2, 2);
    pick_from_menu(log(), 'A');
    DWORD start = 1;
    DWORD end = 0;
    SendMessageW(log(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_GE(end, 13u);
    EXPECT_EQ(text(), "one\r\ntwo\r\nthree");
}

// Room made from the log's menu lets the held results in, as room made from the keyboard does:
// the menu's Cut and Delete reach the control by messages of their own.
TEST_F(Win32ResultsLogTest, RoomMadeFromTheLogsMenuLetsTheHeldResultsIn) {
    ASSERT_TRUE(on_own_desktop());
    for (const WORD item : {'T', 'D'}) {
        SCOPED_TRACE(item == 'T' ? "Cut" : "Delete");
        SetWindowTextW(log(), L"");
        form.results_log().set_capacity(20);
        MessageBoxWatch watch;
        form.append_result(u"0123456789\r\n");
        form.append_result(u"abcdefghij\r\n");
        ASSERT_EQ(form.results_log().held().size(), 1u);
        SendMessageW(form.hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(log()), TRUE);
        // The first line with its line break.
        SendMessageW(log(), EM_SETSEL, 0, 11);
        pick_from_menu(log(), item);
        EXPECT_EQ(text(), "abcdefghij\r\n");
        EXPECT_TRUE(form.results_log().held().empty());
        EXPECT_EQ(watch.seen().size(), 1u);
        if (item == 'T') {
            EXPECT_EQ(narrow(clipboard_text()), "0123456789\r\n");
        }
    }
}
