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
    HWND control(const char* name) { return form.control(name); }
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

TEST_F(Win32Form1Test, TabAndShiftTabWalkTheTabOrder) {
    EXPECT_EQ(GetFocus(), control("Command1"));
    const char* forward[] = {"txtRslt", "Command2", "Command3", "Command4", "Command1"};
    for (const char* next : forward) {
        press(form, VK_TAB);
        EXPECT_EQ(GetFocus(), control(next)) << "Tab to " << next;
    }
    const char* back[] = {"Command4", "Command3", "Command2", "txtRslt", "Command1"};
    for (const char* next : back) {
        press(form, VK_TAB, {VK_SHIFT});
        EXPECT_EQ(GetFocus(), control(next)) << "Shift+Tab to " << next;
    }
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

TEST_F(Win32Form1Test, AppendGoesInAtTheCaretOverTheSelectionAndKeepsTheFocus) {
    form.append_result(u"first");
    form.append_result(u" second\r\n");
    EXPECT_EQ(narrow(text()), "first second\r\n");
    EXPECT_EQ(GetFocus(), control("Command1"));

    focus("txtRslt");
    type(form, L"typed");
    EXPECT_EQ(narrow(text()), "first second\r\ntyped");

    // Caret in the middle, the focus on a button: the text goes in at the caret.
    select(5, 5);
    focus("Command3");
    form.append_result(u"[at caret]");
    EXPECT_EQ(narrow(text()), "first[at caret] second\r\ntyped");
    EXPECT_EQ(selection(), (std::pair<DWORD, DWORD>{15, 15}));
    EXPECT_EQ(GetFocus(), control("Command3"));

    select(0, 5);
    form.append_result(u"FIRST");
    EXPECT_EQ(narrow(text()), "FIRST[at caret] second\r\ntyped");
    EXPECT_EQ(selection(), (std::pair<DWORD, DWORD>{5, 5}));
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

// Ctrl+Z after a result must not take the result out of the log.
TEST_F(Win32Form1Test, AnAppendedResultCannotBeUndone) {
    focus("txtRslt");
    type(form, L"typed");
    form.append_result(u" result");
    press(form, 'Z', {VK_CONTROL});
    EXPECT_EQ(narrow(text()), "typed result");
    EXPECT_FALSE(SendMessageW(log(), EM_CANUNDO, 0, 0));
    // Nothing to undo leaves the caret where it was, so the next result goes in there too.
    EXPECT_EQ(selection(), (std::pair<DWORD, DWORD>{12, 12}));

    // The user's own typing after it is theirs to undo.
    type(form, L"!");
    EXPECT_EQ(narrow(text()), "typed result!");
    press(form, 'Z', {VK_CONTROL});
    EXPECT_EQ(narrow(text()), "typed result");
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

// Space and Enter click the focused button; Enter in the log breaks the line; Escape does
// nothing anywhere; no button is a default button that Enter would click instead.
TEST_F(Win32Form1Test, EnterSpaceAndEscape) {
    struct Case {
        const char* focus;
        WORD key;
        const char* log_starts_with;
        bool opens_the_bus;
    };
    const Case cases[] = {
        {"Command3", VK_SPACE, "Harmonics\r\n", true},
        {"Command4", VK_RETURN, "Spurious: Fixed Frequency Mode\r\n", true},
        {"Command2", VK_RETURN, "Spurious\r\n", true},
        {"txtRslt", VK_RETURN, "\r\n", false},
        {"txtRslt", VK_ESCAPE, "", false},
        {"Command1", VK_ESCAPE, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " key " + std::to_string(c.key));
        SimBus fresh;
        SetWindowTextW(log(), L"");
        focus(c.focus);
        press(form, c.key);
        ASSERT_TRUE(IsWindow(form.hwnd()));
        EXPECT_EQ(GetFocus(), control(c.focus));
        std::string shown = narrow(text());
        EXPECT_EQ(shown.substr(0, std::strlen(c.log_starts_with)), c.log_starts_with);
        if (!c.opens_the_bus) {
            EXPECT_EQ(shown, c.log_starts_with);
        }
        Calls calls = fresh.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), open_call()), c.opens_the_bus ? 1 : 0);
    }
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
        std::wstring name = c.is_button ? window_text(form.control(c.name)) : L"";
        std::wstring description;
        for (const Annotation& a : recording_services.annotations) {
            if (a.window != form.control(c.name))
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
