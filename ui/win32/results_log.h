// The results log on Win32: the control, its font, the one way results reach it, and what
// happens when it is full.
#pragma once

#include "ui/held_results.h"

#include <windows.h>

#include <cstddef>
#include <string>

class ResultsLog {
public:
    // The most characters the log holds unless a test says otherwise: the rich edit control's
    // own ceiling. Memory usually runs out first; see fits().
    static constexpr std::size_t default_capacity = 0x7FFFFFFE;

    // Makes the control, a child of `parent` at `place` (client pixels) with control id `id`.
    // A rich edit control in plain-text mode where the system has one, else an edit control.
    ResultsLog(HWND parent, const RECT& place, int id);
    ResultsLog(const ResultsLog&) = delete;
    ResultsLog& operator=(const ResultsLog&) = delete;

    HWND hwnd() const { return m_log; }
    void set_font(HFONT font);

    // Replaces the selection with the text; the caret stays behind it and the log scrolls to it.
    // Not undoable. A result that does not fit is kept, in order with the ones after it, and goes
    // in as soon as the user has made room; the first time, the user is told.
    void append(const std::u16string& text);

    // Results waiting for room, oldest first.
    const std::deque<std::wstring>& held() const { return m_held.held(); }
    // The log's capacity in characters (a line break counts once); tests make it small.
    void set_capacity(std::size_t characters);

private:
    static LRESULT CALLBACK log_proc(HWND log, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    std::size_t length() const;
    // How many characters of the text the selection holds.
    std::size_t selected_length() const;
    bool fits(std::size_t characters) const;
    bool insert(const std::wstring& shown);
    bool has_selection() const;
    void show_held();
    void tell_full();
    void show_menu(LPARAM where);

    HWND m_log = nullptr;
    WNDPROC m_original = nullptr;
    bool m_rich = false;
    HFONT m_font = nullptr;
    std::size_t m_capacity = default_capacity;
    HeldResults<std::wstring> m_held;
    bool m_inserting = false;
};
