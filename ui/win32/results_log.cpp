#include "ui/win32/results_log.h"

#include "platform/library.h"
#include "ui/form.h"

#include <richedit.h>

#include <algorithm>

namespace {

// Long lines wrap: no horizontal scroll bar and no horizontal scrolling.
constexpr DWORD log_style =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;

// Address space the log leaves free for everything else the program does, and for the results
// it holds while it is full. A 32-bit process that runs out of it fails wherever it happens to
// allocate next, so the log stops short of that.
constexpr unsigned long long address_space_reserve = 192ull << 20;

// The rich edit control of the system folder, loaded once; never from the program's folder or
// the current one, where another library of that name could stand.
bool rich_edit_available() {
    static const bool loaded = platform::load_system_library(L"msftedit.dll").empty();
    return loaded;
}

// The text as the log's control can hold it: it keeps a NUL-terminated text and breaks a line
// only at CR LF, so a NUL would end the text there and a lone CR or LF would not break the line.
// NULs are left out; a lone CR or LF becomes CR LF.
std::wstring shown_in_log(const std::u16string& text) {
    std::wstring shown;
    shown.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\0')
            continue;
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            shown += L"\r\n";
            ++i;
        } else if (c == u'\r' || c == u'\n') {
            shown += L"\r\n";
        } else {
            shown += static_cast<wchar_t>(c);
        }
    }
    return shown;
}

bool control_key_down() { return GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0; }

// Messages after which the log may hold less than before, so that held results may fit.
bool may_make_room(UINT message) {
    switch (message) {
    case WM_CHAR:
    case WM_KEYDOWN:
    case WM_CUT:
    case WM_CLEAR:
    case WM_SETTEXT:
    case WM_UNDO:
    case EM_UNDO:
    case EM_REPLACESEL: return true;
    default: return false;
    }
}

} // namespace

ResultsLog::ResultsLog(HWND parent, const RECT& place, int id) {
    m_rich = rich_edit_available();
    auto create = [&](const wchar_t* window_class, DWORD extra_style) {
        return CreateWindowExW(
            WS_EX_CLIENTEDGE, window_class, L"", log_style | extra_style, place.left, place.top,
            place.right - place.left, place.bottom - place.top, parent,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    };
    // The scroll bar stays, disabled while everything fits, as an edit control's does.
    m_log = m_rich ? create(MSFTEDIT_CLASS, ES_DISABLENOSCROLL) : nullptr;
    if (!m_log) {
        m_rich = false;
        m_log = create(L"EDIT", 0);
    }
    if (!m_log)
        return;
    if (m_rich) {
        // Plain text, one undo step as an edit control has, and wrapping at the window's width.
        SendMessageW(m_log, EM_SETTEXTMODE, TM_PLAINTEXT | TM_SINGLELEVELUNDO | TM_SINGLECODEPAGE,
                     0);
        SendMessageW(m_log, EM_SETTARGETDEVICE, 0, 0);
    }
    set_capacity(default_capacity);
    SetWindowLongPtrW(m_log, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_log, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(log_proc)));
}

void ResultsLog::set_font(HFONT font) {
    m_font = font;
    SendMessageW(m_log, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void ResultsLog::set_capacity(std::size_t characters) {
    m_capacity = characters;
    if (m_rich)
        SendMessageW(m_log, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(characters));
    else
        SendMessageW(m_log, EM_SETLIMITTEXT, characters >= default_capacity ? 0 : characters, 0);
}

std::size_t ResultsLog::length() const {
    if (!m_rich)
        return static_cast<std::size_t>(GetWindowTextLengthW(m_log));
    // A line break counts once, as the control's positions count it.
    GETTEXTLENGTHEX how = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    return static_cast<std::size_t>(
        SendMessageW(m_log, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&how), 0));
}

// The rich edit control's Ctrl+A selects its closing paragraph mark as well, one position past
// the text, which a replacement never takes away.
std::size_t ResultsLog::selected_length() const {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(m_log, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    const std::size_t text_end = std::min<std::size_t>(end, length());
    return text_end > start ? text_end - start : 0;
}

bool ResultsLog::fits(std::size_t characters) const {
    if (length() - selected_length() + characters > m_capacity)
        return false;
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof memory;
    return !GlobalMemoryStatusEx(&memory) || memory.ullAvailVirtual >= address_space_reserve;
}

// Puts one result in over the selection; false, with nothing of it left in, where it did not
// fit or the control could not take it all.
bool ResultsLog::insert(const std::wstring& shown) {
    std::size_t characters = shown.size();
    if (m_rich)
        for (std::size_t i = 0; i + 1 < shown.size(); ++i)
            characters -= shown[i] == L'\r' && shown[i + 1] == L'\n';
    if (!fits(characters))
        return false;
    DWORD start = 0;
    SendMessageW(m_log, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    const std::size_t expected = length() - selected_length() + characters;
    m_inserting = true;
    // The drawing is held meanwhile and the changed view drawn once, at the next paint: drawn
    // at once, the rich edit control draws and scrolls its view on every append, which under
    // wine costs twenty times the insertion itself.
    SendMessageW(m_log, WM_SETREDRAW, FALSE, 0);
    // Not undoable: the log's undo history ends here, so a Ctrl+Z cannot take a result out. A
    // replacement that is not undoable promises only that it cannot be undone itself; the steps
    // before it go as well, so that none of them is undone across the result.
    SendMessageW(m_log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
    SendMessageW(m_log, EM_EMPTYUNDOBUFFER, 0, 0);
    const bool whole = length() == expected;
    if (!whole) {
        // Out of memory partway: what got in comes out again, so the result is held whole.
        DWORD caret = 0;
        SendMessageW(m_log, EM_GETSEL, reinterpret_cast<WPARAM>(&caret), 0);
        SendMessageW(m_log, EM_SETSEL, start, caret);
        SendMessageW(m_log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    if (whole)
        SendMessageW(m_log, EM_SCROLLCARET, 0, 0);
    SendMessageW(m_log, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_log, nullptr, FALSE);
    m_inserting = false;
    return whole;
}

void ResultsLog::append(const std::u16string& text) {
    m_held.append(
        shown_in_log(text), has_selection(),
        [this](const std::wstring& shown) { return insert(shown); }, [this] { tell_full(); });
}

bool ResultsLog::has_selection() const {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(m_log, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    return start != end;
}

void ResultsLog::show_held() {
    m_held.show(has_selection(), [this](const std::wstring& shown) { return insert(shown); });
}

void ResultsLog::tell_full() {
    MessageBoxW(GetAncestor(m_log, GA_ROOT),
                reinterpret_cast<const wchar_t*>(form::log_full_message), L"Orvanel",
                MB_OK | MB_ICONWARNING);
}

LRESULT CALLBACK ResultsLog::log_proc(HWND log, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<ResultsLog*>(GetWindowLongPtrW(log, GWLP_USERDATA));
    LRESULT result = self->handle(message, wparam, lparam);
    if (!self->m_inserting && !self->m_held.held().empty() && may_make_room(message))
        self->show_held();
    return result;
}

// The menu an edit control has of its own and the rich edit control lacks: each item is the
// message it sends to the log, so that every one passes the log's own handling.
void ResultsLog::show_menu(LPARAM where) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(m_log, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    const bool selected = start != end;
    const bool can_paste = IsClipboardFormatAvailable(CF_UNICODETEXT);
    const struct {
        UINT message;
        const wchar_t* text;
        bool enabled;
    } items[] = {
        {WM_UNDO, L"&Undo", CallWindowProcW(m_original, m_log, EM_CANUNDO, 0, 0) != 0},
        {0, nullptr, false},
        {WM_CUT, L"Cu&t", selected},
        {WM_COPY, L"&Copy", selected},
        {WM_PASTE, L"&Paste", can_paste},
        {WM_CLEAR, L"&Delete", selected},
        {0, nullptr, false},
        {EM_SETSEL, L"Select &All", length() > 0},
    };
    HMENU menu = CreatePopupMenu();
    for (const auto& item : items)
        AppendMenuW(menu,
                    item.text ? (item.enabled ? MF_STRING : MF_STRING | MF_GRAYED) : MF_SEPARATOR,
                    item.message, item.text);
    POINT at = {static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
    if (at.x == -1 && at.y == -1) {
        // From the keyboard: at the caret.
        POINTL caret = {0, 0};
        SendMessageW(m_log, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&caret), end);
        at = {caret.x, caret.y};
        ClientToScreen(m_log, &at);
    }
    SetFocus(m_log);
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, m_log, nullptr));
    DestroyMenu(menu);
    if (chosen == EM_SETSEL)
        SendMessageW(m_log, EM_SETSEL, 0, -1);
    else if (chosen)
        SendMessageW(m_log, chosen, 0, 0);
}

// The control's own handling, changed in a few places: tabbing in keeps the user's caret and
// selection (a dialog selects all of a control that says it can, and the next result would then
// replace the log), Tab leaves the log, Ctrl+A selects all, Escape does nothing (a multi-line
// control in a dialog would close the window), an undo with nothing to undo leaves the caret
// alone (some controls move it to the start, and the next result would go in there), the
// font asked for is the one the log was given, and the right mouse button opens the menu an
// edit control has.
LRESULT ResultsLog::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_GETDLGCODE: {
        LRESULT code = CallWindowProcW(m_original, m_log, message, wparam, lparam);
        const auto* msg = reinterpret_cast<const MSG*>(lparam);
        if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB)
            code &= ~(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_WANTTAB);
        return code & ~(DLGC_HASSETSEL | DLGC_WANTTAB);
    }
    case WM_CONTEXTMENU: show_menu(lparam); return 0;
    case WM_GETFONT:
        if (m_font)
            return reinterpret_cast<LRESULT>(m_font);
        break;
    case WM_KEYDOWN:
        if (wparam == VK_ESCAPE)
            return 0;
        if (wparam == 'A' && control_key_down()) {
            SendMessageW(m_log, EM_SETSEL, 0, -1);
            return 0;
        }
        if (wparam == 'Z' && control_key_down() &&
            !CallWindowProcW(m_original, m_log, EM_CANUNDO, 0, 0))
            return 0;
        break;
    case WM_UNDO:
    case EM_UNDO:
        if (!CallWindowProcW(m_original, m_log, EM_CANUNDO, 0, 0))
            return FALSE;
        break;
    case WM_CHAR:
        // Ctrl+A arrives as character 1 as well.
        if (wparam == 0x1B || wparam == 0x01)
            return 0;
        break;
    default: break;
    }
    return CallWindowProcW(m_original, m_log, message, wparam, lparam);
}
