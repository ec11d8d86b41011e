// The program's one window on Win32: four buttons and the results log, built from the form's table.
#pragma once

#include "measure/clicks.h"
#include "measure/window_port.h"
#include "ui/win32/results_log.h"

#include <windows.h>

#include <array>
#include <memory>
#include <string>

class Form1 : public WindowPort {
public:
    // Creates the window, hidden, at the system's DPI; the focus waits on Command1.
    Form1();
    ~Form1() override;
    Form1(const Form1&) = delete;
    Form1& operator=(const Form1&) = delete;

    void show();
    HWND hwnd() const { return m_hwnd; }
    // The control at this place of the form's table; nullptr past its end.
    HWND control(std::size_t index) const {
        return index < m_controls.size() ? m_controls[index] : nullptr;
    }
    // The dots per inch the window was laid out for.
    int dpi() const { return m_dpi; }
    ResultsLog& results_log() { return *m_results; }

    // The one way text reaches the results log: it replaces the selection, the caret stays
    // behind it and the log scrolls to it; the focus stays where it is.
    void append_result(const std::u16string& text) override;

    void process_events() override;
    void pause_ms(int ms) override;
    double clock_seconds() override;
    void show_error(const std::string& message) override;

private:
    static INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR handle(UINT message, WPARAM wparam, LPARAM lparam);
    void create_controls();
    void set_fonts();
    void describe_controls();
    void limit_system_menu();
    void set_icon();
    int scaled(int twips) const;
    // The dialog's answer for its default button: the button that has the focus, if one has.
    LRESULT focused_button_id() const;
    void command(int id, int notification);
    void close_requested();

    HWND m_hwnd = nullptr;
    std::array<HWND, 5> m_controls{};
    std::unique_ptr<ResultsLog> m_results;
    // The button each control is, by its place in the form; none for the log.
    std::array<const Button*, 5> m_buttons{};
    HWND m_log = nullptr;
    int m_dpi = 96;
    HFONT m_button_font = nullptr;
    HFONT m_log_font = nullptr;
    HANDLE m_timer = nullptr;
    CloseRule m_close_rule;
    bool m_com = false;
};

// Hands window messages to the dialog (its keyboard interface first) until the program's last
// window has gone; returns the exit status. The status wait's event processing shares the pump.
int run_message_loop();
