/*
 * Builds plain Win32 windows straight from the form's layout tables, so that their cost can be set
 * against the program's own window. dialog() makes the empty frame; five_control_window() and
 * edit() put controls in it through the same private helpers, which keeps sizes and styles alike.
 * Fonts and descriptions are separate steps for a window that already has its controls. The two
 * pumps then drive the thread's messages: closing a dialog destroys it, which posts the quit
 * message that pump_until_quit() ends on. Pause stands apart and only waits.
 */
#include "bench/win32/bare.h"

#include "bench/support/bench_support.h"
#include "ui/form.h"

#include <richedit.h>

#include <mmsystem.h>
#include <oleacc.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace bare {

namespace {

// The waitable timer's high-resolution flag, which older headers do not name.
constexpr DWORD high_resolution_timer = 0x00000002;

// FALSE leaves a message to the dialog manager's default handling. Destroying any of these dialogs
// posts a quit to the whole thread, not just to that window.
INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_CLOSE: DestroyWindow(hwnd); return TRUE;
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
    default: return FALSE;
    }
}

// A twip is 1/1440 inch, so at 96 dpi 15 twips make one pixel: 240 twips give 16.
int pixels(int twips) { return form::to_pixels(twips, 96); }

HWND child(HWND parent, const wchar_t* window_class, const char16_t* text, DWORD style,
           const form::Control& place, int id) {
    // Whatever is not a button counts as a text box and gets the sunken edge; the comparison
    // ignores case.
    const bool edit = lstrcmpiW(window_class, L"BUTTON") != 0;
    // For a child window the menu argument carries the control's id.
    return CreateWindowExW(
        edit ? WS_EX_CLIENTEDGE : 0, window_class, reinterpret_cast<const wchar_t*>(text),
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, pixels(place.left), pixels(place.top),
        pixels(place.width), pixels(place.height), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

// Without ES_AUTOHSCROLL the text wraps at the control's width.
constexpr DWORD edit_style = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;

// The log's control: an edit control, or a rich edit control in plain-text mode; no limit.
HWND log_child(HWND parent, const wchar_t* window_class, const form::Control& place, int id) {
    const bool rich = lstrcmpiW(window_class, L"EDIT") != 0;
    HWND box = child(parent, window_class, place.caption,
                     edit_style | (rich ? ES_DISABLENOSCROLL : 0), place, id);
    if (rich) {
        // A rich edit control takes a new text mode only while it is empty, so this has to precede
        // fill().
        SendMessageW(box, EM_SETTEXTMODE, TM_PLAINTEXT | TM_SINGLELEVELUNDO | TM_SINGLECODEPAGE, 0);
        // Zero means opposite things to the two controls: here it would bring back the rich edit's
        // default of 64K characters, while for EM_SETLIMITTEXT below it lifts an edit control's
        // limit to its maximum.
        SendMessageW(box, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    } else {
        SendMessageW(box, EM_SETLIMITTEXT, 0, 0);
    }
    return box;
}

HFONT log_font() {
    const form::Font& f = form::log_font;
    LOGFONTW font{};
    // Points times 20 are twips, so 12 points give 240 twips and a height of -16. The minus sign
    // asks for the height of the characters rather than of the line cell.
    font.lfHeight = -pixels(f.points * 20);
    font.lfWeight = f.weight;
    font.lfCharSet = static_cast<BYTE>(f.character_set);
    lstrcpynW(font.lfFaceName, reinterpret_cast<const wchar_t*>(f.face), LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

HFONT message_font() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

} // namespace

HWND dialog() {
    // DLGTEMPLATE, then no menu, the default class and the caption, each WORD-aligned.
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
    auto* t = reinterpret_cast<DLGTEMPLATE*>(words.data());
    t->style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    for (const char16_t* c = form::caption; *c; ++c)
        words.push_back(static_cast<WORD>(*c));
    words.push_back(0);
    // The push_backs may have moved the vector's storage, so the pointer is taken afresh.
    t = reinterpret_cast<DLGTEMPLATE*>(words.data());
    HWND hwnd = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t, nullptr, dialog_proc, 0);
    if (!hwnd)
        return nullptr;
    // The form gives the client size; the frame and caption are added from the styles the window
    // really has, which the dialog manager may have changed.
    RECT r{0, 0, pixels(form::client_width), pixels(form::client_height)};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return hwnd;
}

HWND five_control_window() {
    HWND hwnd = dialog();
    if (!hwnd)
        return nullptr;
    // Controls are created in the table's order, which describe() relies on to pair them up again.
    int id = 100;
    for (const form::Control& c : form::controls) {
        if (c.kind == form::Kind::push_button)
            child(hwnd, L"BUTTON", c.caption, BS_PUSHBUTTON, c, id++);
        else
            log_child(hwnd, log_class(), c, id++);
    }
    return hwnd;
}

const wchar_t* log_class() {
    // Loading the library registers its window class. It is tried once and never unloaded; if it
    // fails, the log falls back to a plain edit control, which log_child() then sets up as such.
    static const bool loaded =
        LoadLibraryExW(L"msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
    return loaded ? MSFTEDIT_CLASS : L"EDIT";
}

HWND edit(const wchar_t* window_class) {
    HWND hwnd = dialog();
    if (!hwnd)
        return nullptr;
    // The table must hold a results_log entry, as the pointer is dereferenced below.
    const form::Control* log = nullptr;
    for (const form::Control& c : form::controls)
        if (c.kind == form::Kind::results_log)
            log = &c;
    HWND box = log_child(hwnd, window_class, *log, 100);
    // The log's font: the control's work per append depends on the glyphs it lays out.
    SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(log_font()), FALSE);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    // The caller gets the text box, not the dialog, which is its parent.
    return box;
}

int fill(HWND log, int lines) {
    constexpr int piece = 10000;
    const std::vector<std::u16string> answers = bench::answer_lines(piece);
    std::wstring text;
    for (const std::u16string& a : answers)
        text.append(a.begin(), a.end());
    int held = 0;
    SendMessageW(log, EM_SETSEL, -1, -1);
    while (held < lines) {
        MEMORYSTATUSEX memory = {};
        memory.dwLength = sizeof memory;
        // Stops with under 512 MB of address space free, so the count returned can be less than
        // the one asked for.
        if (GlobalMemoryStatusEx(&memory) && memory.ullAvailVirtual < (512ull << 20))
            break;
        const int n = std::min(piece, lines - held);
        // Cuts by the average line length, which is right only because the answer lines are
        // equally long. For 25,000 lines the pieces are 10,000, 10,000 and 5,000, the last being
        // half the text.
        const std::wstring part = text.substr(0, text.size() / piece * static_cast<std::size_t>(n));
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(part.c_str()));
        held += n;
    }
    SendMessageW(log, EM_EMPTYUNDOBUFFER, 0, 0);
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
    return held;
}

void use_the_program_fonts(HWND window) {
    HFONT buttons = message_font(), log = log_font();
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // Room for "Button" and its terminator; a longer class name is cut to seven characters and
        // still compares unequal.
        wchar_t name[8] = L"";
        GetClassNameW(c, name, 8);
        const bool edit = lstrcmpiW(name, L"Button") != 0;
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(edit ? log : buttons), FALSE);
    }
}

void describe(HWND window) {
    // Any COM failure, such as a thread already set up for multithreading, leaves the window
    // without descriptions and tells nobody.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return;
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&services))))
        return;
    const form::Control* c = form::controls;
    // Walks the windows and the table in step and stops at the shorter.
    for (HWND w = GetWindow(window, GW_CHILD); w && c != std::end(form::controls);
         w = GetWindow(w, GW_HWNDNEXT), ++c)
        services->SetHwndPropStr(w, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                 PROPID_ACC_DESCRIPTION,
                                 reinterpret_cast<const wchar_t*>(c->description));
    services->Release();
}

void pump_pending(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // PeekMessageW has removed the quit message, so it is posted again for the outer loop
            // to see.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // A message that IsDialogMessageW handles has already been dispatched and must not be
        // dispatched twice.
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

int pump_until_quit(HWND dialog) {
    MSG msg;
    // GetMessageW gives 0 for the quit message and -1 for an error; either ends the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}

Pause::Pause() {
    m_timer = CreateWaitableTimerExW(nullptr, nullptr, high_resolution_timer, TIMER_ALL_ACCESS);
    if (!m_timer) {
        m_timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        // Remembers whether the finer period was granted, so that the destructor ends only a
        // period that was begun.
        m_period = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
}

Pause::~Pause() {
    if (m_period)
        timeEndPeriod(1);
    if (m_timer)
        CloseHandle(m_timer);
}

void Pause::wait_ms(int ms) {
    LARGE_INTEGER due;
    // For 10 ms this is -100,000; a positive value would mean an absolute time.
    due.QuadPart = -10000LL * ms; // relative, in 100 ns units
    // With no timer, or one that cannot be set, the pause falls back to Sleep.
    if (m_timer && SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(m_timer, INFINITE);
    else
        Sleep(static_cast<DWORD>(ms));
}

} // namespace bare
