// The Win32 window in-process under the system's own controls: its layout at the prefix's DPI,
// its keyboard, its log.
#include "tests/support/form_expectations.h"
#include "tests/support/sim_bus.h"
#include "tests/support/win32_window.h"
#include "ui/win32/form1.h"

#include <gtest/gtest.h>

#include <oleacc.h>
#include <richedit.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace testing_support;

namespace {

namespace ex = expected_form;

// The DPI the test's system is set to: 96 unless the user's desktop settings say otherwise.
int expected_dpi() {
    DWORD dpi = 96;
    DWORD size = sizeof dpi;
    RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", RRF_RT_REG_DWORD,
                 nullptr, &dpi, &size);
    return static_cast<int>(dpi);
}

class Win32Form1Test : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(form.hwnd(), nullptr);
        form.show();
        form.process_events();
    }
    HWND control(const char* name) { return testing_support::control(form, name); }
    HWND log() { return control("txtRslt"); }
    std::wstring text() { return window_text(log()); }
    void focus(const char* name) {
        SendMessageW(form.hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control(name)), TRUE);
    }
    std::pair<DWORD, DWORD> selection() {
        DWORD start = 0;
        DWORD end = 0;
        SendMessageW(log(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }
    void select(int start, int end) { SendMessageW(log(), EM_SETSEL, start, end); }

    SimBus bus;
    Form1 form;
};

std::string placement(int left, int top, int width, int height) {
    return std::to_string(left) + "," + std::to_string(top) + " " + std::to_string(width) + "x" +
           std::to_string(height);
}

// Where a control sits in its parent's client area.
std::string placement_of(HWND child, HWND parent) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return placement(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

LOGFONTW font_of(HWND window) {
    LOGFONTW font = {};
    auto handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    EXPECT_NE(handle, nullptr);
    GetObjectW(handle, sizeof font, &font);
    return font;
}

} // namespace

TEST_F(Win32Form1Test, WindowAtTheSystemDpi) {
    ASSERT_EQ(form.dpi(), expected_dpi());
    ASSERT_TRUE(expected_dpi() == 96 || expected_dpi() == ex::fine_dpi) << expected_dpi();
    const bool fine = expected_dpi() == ex::fine_dpi;
    RECT client;
    GetClientRect(form.hwnd(), &client);
    EXPECT_EQ(client.right, fine ? ex::client_width_px_at_144 : ex::client_width_px);
    EXPECT_EQ(client.bottom, fine ? ex::client_height_px_at_144 : ex::client_height_px);
    EXPECT_EQ(narrow(window_text(form.hwnd())), ex::caption);

    LONG style = GetWindowLongW(form.hwnd(), GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CHILD));
    EXPECT_EQ(GetMenu(form.hwnd()), nullptr);
    // The program's own icon in the title bar and the task bar, not the system's generic one.
    EXPECT_NE(SendMessageW(form.hwnd(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(form.hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
    wchar_t window_class[16] = L"";
    GetClassNameW(form.hwnd(), window_class, 16);
    EXPECT_STREQ(window_class, L"#32770");

    HWND previous = nullptr;
    for (std::size_t i = 0; i < std::size(ex::controls); ++i) {
        const ex::Control& c = ex::controls[i];
        SCOPED_TRACE(c.name);
        HWND window = control(c.name);
        ASSERT_NE(window, nullptr);
        const ex::Pixels& p = ex::controls_at_144[i];
        EXPECT_EQ(p.name, std::string(c.name));
        EXPECT_EQ(placement_of(window, form.hwnd()),
                  fine ? placement(p.left, p.top, p.width, p.height)
                       : placement(c.left_px, c.top_px, c.width_px, c.height_px));
        EXPECT_GE(GetDlgCtrlID(window), 100);
        EXPECT_TRUE(IsWindowVisible(window) && IsWindowEnabled(window));
        EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_TABSTOP);
        // Created in tab order, which is the order the dialog tabs in.
        EXPECT_EQ(GetWindow(window, GW_HWNDPREV), previous);
        previous = window;
        if (c.is_button) {
            EXPECT_EQ(narrow(window_text(window)), c.caption);
        }
    }
}

TEST_F(Win32Form1Test, ControlsStylesAndFonts) {
    const int dpi = expected_dpi();
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    for (const ex::Control& c : ex::controls) {
        SCOPED_TRACE(c.name);
        HWND window = control(c.name);
        wchar_t window_class[16] = L"";
        GetClassNameW(window, window_class, 16);
        LONG style = GetWindowLongW(window, GWL_STYLE);
        LOGFONTW font = font_of(window);
        if (c.is_button) {
            EXPECT_EQ(_wcsicmp(window_class, L"Button"), 0);
            // The focused button looks like the default one while it has the focus; none is.
            if (window != GetFocus()) {
                EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
            }
            EXPECT_STREQ(font.lfFaceName, metrics.lfMessageFont.lfFaceName);
            EXPECT_EQ(font.lfHeight, metrics.lfMessageFont.lfHeight);
            continue;
        }
        // The rich edit control, in plain-text mode: its cost per append stays flat as it fills.
        EXPECT_EQ(_wcsicmp(window_class, MSFTEDIT_CLASS), 0);
        EXPECT_TRUE(style & ES_MULTILINE);
        EXPECT_TRUE(style & WS_VSCROLL);
        EXPECT_TRUE(style & ES_WANTRETURN);
        // On Windows the edit control scrolls to a replaced selection only with it.
        EXPECT_TRUE(style & ES_AUTOVSCROLL);
        // Long lines wrap.
        EXPECT_FALSE(style & (WS_HSCROLL | ES_AUTOHSCROLL | ES_READONLY));
        EXPECT_EQ(narrow(text()), "");
        EXPECT_EQ(narrow(font.lfFaceName), ex::log_font_face);
        EXPECT_EQ(font.lfHeight, -(ex::log_font_points * dpi / 72));
        EXPECT_EQ(font.lfWeight, ex::log_font_weight);
        EXPECT_EQ(font.lfCharSet, ex::log_font_character_set);
        EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut);
    }
}

// Wine adds an item of its own to every system menu; only the window's own commands count here.
TEST_F(Win32Form1Test, SystemMenuMovesAndClosesOnly) {
    HMENU menu = GetSystemMenu(form.hwnd(), FALSE);
    auto offers = [menu](UINT command) {
        UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
        return state != static_cast<UINT>(-1) && !(state & (MF_GRAYED | MF_DISABLED));
    };
    EXPECT_TRUE(offers(SC_MOVE));
    EXPECT_TRUE(offers(SC_CLOSE));
    for (UINT command : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE})
        EXPECT_EQ(GetMenuState(menu, command, MF_BYCOMMAND), static_cast<UINT>(-1)) << command;
}

// A dialog would select the whole log on tabbing in, and the next result would replace it all.
TEST_F(Win32Form1Test, TabbingIntoTheLogKeepsTheCaretAndSelection) {
    form.append_result(u"first line\r\n");
    select(2, 5);
    press(form, VK_TAB);
    ASSERT_EQ(GetFocus(), log());
    EXPECT_EQ(selection(), (std::pair<DWORD, DWORD>{2, 5}));
    // And back into it from the other side.
    press(form, VK_TAB);
    press(form, VK_TAB, {VK_SHIFT});
    ASSERT_EQ(GetFocus(), log());
    EXPECT_EQ(selection(), (std::pair<DWORD, DWORD>{2, 5}));
    form.append_result(u"X");
    EXPECT_EQ(narrow(text()), "fiX line\r\n");
}

TEST_F(Win32Form1Test, CtrlASelectsTheWholeLog) {
    form.append_result(u"one\r\ntwo");
    focus("txtRslt");
    select(1, 1);
    press(form, 'A', {VK_CONTROL});
    EXPECT_EQ(selection(), (std::pair<DWORD, DWORD>{0, 8}));
    EXPECT_EQ(narrow(text()), "one\r\ntwo");
}

namespace {

// The log's messages that place and show text, recorded on their way to the log.
std::vector<UINT> log_messages;
WNDPROC log_before = nullptr;

LRESULT CALLBACK record_log(HWND log, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == EM_REPLACESEL || message == EM_SCROLLCARET)
        log_messages.push_back(message);
    return CallWindowProcW(log_before, log, message, wparam, lparam);
}

} // namespace

// Wine's edit control shows the caret after a replaced selection by itself; Windows' does so
// only when asked, so each append asks it to.
TEST_F(Win32Form1Test, AppendScrollsTheCaretIntoView) {
    for (int i = 0; i < 60; ++i)
        form.append_result(u"a line of the log\r\n");
    log_before = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(log(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record_log)));
    log_messages.clear();
    // The caret at the start, the view at the end: the next result goes in at the top.
    select(0, 0);
    SendMessageW(log(), EM_LINESCROLL, 0, 60);
    form.append_result(u"a result\r\n");
    form.append_result(u"another\r\n");
    SetWindowLongPtrW(log(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(log_before));
    EXPECT_EQ(log_messages,
              (std::vector<UINT>{EM_REPLACESEL, EM_SCROLLCARET, EM_REPLACESEL, EM_SCROLLCARET}));
    const auto caret_line = SendMessageW(log(), EM_LINEFROMCHAR, selection().first, 0);
    EXPECT_EQ(caret_line, 2);
    EXPECT_LE(SendMessageW(log(), EM_GETFIRSTVISIBLELINE, 0, 0), caret_line);
}

// What the analyzer sends may hold characters an edit control would swallow: a NUL would end
// the text there, a lone CR or LF would not break the line as the Linux window does.
TEST_F(Win32Form1Test, AppendShowsEveryLineBreakAndNothingCutsTheText) {
    struct Case {
        std::u16string appended;
        const char* shown;
        int lines;
    };
    const Case cases[] = {
        {std::u16string(u"a\0b\0c", 5), "abc", 1},
        {u"one\rtwo", "one\r\ntwo", 2},
        {u"three\nfour", "three\r\nfour", 2},
        {u"five\r\nsix", "five\r\nsix", 2},
        {u"\r\r\n", "\r\n\r\n", 3},
        {u"\n\r", "\r\n\r\n", 3},
        {std::u16string(u"\0\0end\r", 6), "end\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        SetWindowTextW(log(), L"");
        form.append_result(c.appended);
        EXPECT_EQ(narrow(text()), c.shown);
        EXPECT_EQ(SendMessageW(log(), EM_GETLINECOUNT, 0, 0), c.lines);
    }
}

// The edit control's own limit is 30,000 characters; the log has none.
TEST_F(Win32Form1Test, TheLogTakesMoreThanTheEditControlsDefaultLimit) {
    const std::u16string line(98, u'x');
    for (int i = 0; i < 700; ++i)
        form.append_result(line + u"\r\n");
    EXPECT_EQ(GetWindowTextLengthW(log()), 70000);
    focus("txtRslt");
    type(form, L"more");
    EXPECT_EQ(GetWindowTextLengthW(log()), 70004);
}

// However a button got the focus, from the dialog (Tab) or as a mouse click gives it, which the
// dialog is not told of, Enter clicks that button, and no button ever wears the default button's
// frame.
TEST_F(Win32Form1Test, EnterClicksTheFocusedButtonHoweverItGotTheFocus) {
    const auto no_default_frame = [&](const char* after) {
        for (const ex::Control& c : ex::controls) {
            if (c.is_button) {
                EXPECT_EQ(GetWindowLongW(control(c.name), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON)
                    << c.name << " after " << after;
            }
        }
    };
    no_default_frame("the first focus");
    press(form, VK_TAB);
    press(form, VK_TAB);
    ASSERT_EQ(GetFocus(), control("Command2"));
    no_default_frame("Tab");

    SimBus fresh;
    SetFocus(control("Command3"));
    press(form, VK_RETURN);
    EXPECT_EQ(narrow(text()).substr(0, 11), "Harmonics\r\n");
    Calls calls = fresh.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), open_call()), 1);
    no_default_frame("Enter");
}

// What a screen reader reads: a button's name is its caption. Wine's accessible objects hand out
// no annotations, so the log's name and every description are checked where the window hands
// them to the annotation service, below.
TEST_F(Win32Form1Test, EveryButtonIsNamedByItsCaption) {
    for (const ex::Control& c : ex::controls) {
        if (!c.is_button)
            continue;
        SCOPED_TRACE(c.name);
        IAccessible* accessible = nullptr;
        // The system's own accessible object of a standard control, as a screen reader gets it.
        ASSERT_EQ(CreateStdAccessibleObject(control(c.name), OBJID_CLIENT, IID_IAccessible,
                                            reinterpret_cast<void**>(&accessible)),
                  S_OK);
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
        EXPECT_EQ(narrow(name ? name : L""), c.caption);
        SysFreeString(name);
        accessible->Release();
    }
}

namespace {

struct Annotation {
    HWND window;
    DWORD object;
    DWORD child;
    bool is_name;
    std::wstring text;
};

// The annotation service as the window meets it, keeping what it is handed.
class RecordingServices : public IAccPropServices {
public:
    std::vector<Annotation> annotations;

    HRESULT WINAPI QueryInterface(REFIID, void** out) override {
        *out = this;
        return S_OK;
    }
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI SetHwndPropStr(HWND hwnd, DWORD object, DWORD child, MSAAPROPID property,
                                  LPCWSTR text) override {
        bool is_name = IsEqualGUID(property, PROPID_ACC_NAME);
        if (!is_name && !IsEqualGUID(property, PROPID_ACC_DESCRIPTION))
            return E_INVALIDARG;
        annotations.push_back({hwnd, object, child, is_name, text});
        return S_OK;
    }
    // Nothing else is the window's to call.
    HRESULT WINAPI SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override { return E_FAIL; }
    HRESULT WINAPI SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                 AnnoScope) override {
        return E_FAIL;
    }
    HRESULT WINAPI ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override {
        return E_FAIL;
    }
    HRESULT WINAPI SetHwndProp(HWND, DWORD, DWORD, MSAAPROPID, VARIANT) override { return E_FAIL; }
    HRESULT WINAPI SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                     AnnoScope) override {
        return E_FAIL;
    }
    HRESULT WINAPI ClearHwndProps(HWND, DWORD, DWORD, const MSAAPROPID*, int) override {
        return E_FAIL;
    }
    HRESULT WINAPI ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override {
        return E_FAIL;
    }
    HRESULT WINAPI DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override {
        return E_FAIL;
    }
    HRESULT WINAPI SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return E_FAIL; }
    HRESULT WINAPI SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return E_FAIL; }
    HRESULT WINAPI SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                      AnnoScope) override {
        return E_FAIL;
    }
    HRESULT WINAPI ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override { return E_FAIL; }
    HRESULT WINAPI ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override {
        return E_FAIL;
    }
    HRESULT WINAPI DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override {
        return E_FAIL;
    }
};

RecordingServices recording_services;
decltype(&CoCreateInstance) real_create_instance = nullptr;

HRESULT WINAPI create_instance(REFCLSID type, LPUNKNOWN outer, DWORD context, REFIID requested,
                               LPVOID* out) {
    if (IsEqualCLSID(type, CLSID_AccPropServices)) {
        *out = static_cast<IAccPropServices*>(&recording_services);
        return S_OK;
    }
    return real_create_instance(type, outer, context, requested, out);
}

} // namespace

// Every control says what it does beyond its name; the log, having no caption, is named too.
TEST(Win32Accessibility, EveryControlIsDescribedAndTheLogNamed) {
    void* real =
        replace_import("ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&create_instance));
    ASSERT_NE(real, nullptr);
    real_create_instance = reinterpret_cast<decltype(&CoCreateInstance)>(real);
    recording_services.annotations.clear();
    Form1 form;
    replace_import("ole32.dll", "CoCreateInstance", real);

    for (const ex::Control& c : ex::controls) {
        SCOPED_TRACE(c.name);
        std::wstring name = c.is_button ? window_text(control(form, c.name)) : L"";
        std::wstring description;
        for (const Annotation& a : recording_services.annotations) {
            if (a.window != control(form, c.name))
                continue;
            EXPECT_EQ(a.object, static_cast<DWORD>(OBJID_CLIENT));
            EXPECT_EQ(a.child, static_cast<DWORD>(CHILDID_SELF));
            (a.is_name ? name : description) = a.text;
        }
        EXPECT_EQ(narrow(name), c.is_button ? c.caption : "Results log");
        // A description that only repeats the name tells the listener nothing more.
        EXPECT_GT(description.size(), name.size() + 10) << narrow(description);
    }
}
