#include "ui/win32/form1.h"

#include "measure/clicks.h"
#include "platform/wide_text.h"
#include "ui/form.h"

#include <mmsystem.h>
#include <oleacc.h>

#include <cstring>

namespace {

// Refused before Windows 10 version 1803; the pause then shortens the system's tick instead.
constexpr DWORD high_resolution_timer_flag = 0x00000002;

constexpr int first_control_id = 100;
// The program's icon in its resources (window.rc).
constexpr int program_icon_id = 1;

// The window styles: a fixed border with the title and the close box, nothing to size or
// minimize it with.
constexpr DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD button_style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

// An empty dialog: the controls come from the form's table once the window exists. A dialog
// window, because only a dialog's keyboard interface moves the focus on Tab.
struct alignas(4) EmptyDialog {
    DLGTEMPLATE header;
    WORD menu;
    WORD window_class;
    WORD title;
};

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// A button's own handling, changed so that the dialog never makes it its default button: a
// default button keeps its heavy frame and takes Enter while another button has the focus (after
// a mouse click, the dialog does not even know the focus moved). The window answers the dialog's
// question for the default button with the button that has the focus instead (handle).
LRESULT CALLBACK button_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
    auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(button, GWLP_USERDATA));
    switch (message) {
    case WM_GETDLGCODE:
        return CallWindowProcW(original, button, message, wparam, lparam) &
               ~(DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON);
    case BM_SETSTYLE:
        if ((wparam & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            wparam = (wparam & ~static_cast<WPARAM>(BS_TYPEMASK)) | BS_PUSHBUTTON;
        break;
    default: break;
    }
    return CallWindowProcW(original, button, message, wparam, lparam);
}

// The control's own procedure stays in its user data, for the new one to call.
void subclass(HWND control, WNDPROC procedure) {
    LONG_PTR original =
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    SetWindowLongPtrW(control, GWLP_USERDATA, original);
}

bool is_dialog(HWND window) {
    wchar_t name[8] = L"";
    return GetClassNameW(window, name, 8) && std::wcscmp(name, L"#32770") == 0;
}

enum class Pump { pending, until_quit };

// The one message pump of the program. Every message passes a dialog's keyboard interface
// first (Tab, Shift+Tab, Space, Enter, Escape), in the main loop and in a status wait alike.
// Pending: runs what is queued now and returns; a quit seen there is queued again for the main
// loop. Until quit: returns the quit's exit status.
int pump(Pump mode) {
    MSG msg;
    for (;;) {
        if (mode == Pump::until_quit) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0)
                return static_cast<int>(msg.wParam);
            if (got == -1)
                return EXIT_FAILURE;
        } else {
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                return 0;
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return 0;
            }
        }
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && is_dialog(root) && IsDialogMessageW(root, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace

int run_message_loop() { return pump(Pump::until_quit); }

Form1::Form1() {
    EmptyDialog empty{};
    empty.header.style = window_style;
    m_hwnd = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &empty.header, nullptr,
                                        dialog_proc, reinterpret_cast<LPARAM>(this));
    if (!m_hwnd)
        return;
    SetWindowTextW(m_hwnd, wide(form::caption));
    set_icon();
    HDC screen = GetDC(nullptr);
    m_dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    create_controls();
    set_fonts();
    describe_controls();
    limit_system_menu();

    RECT frame = {0, 0, scaled(form::client_width), scaled(form::client_height)};
    AdjustWindowRectEx(&frame, window_style, FALSE, 0);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    // Centred on the work area, where the system opens a dialog of its own.
    MONITORINFO monitor = {sizeof monitor, {}, {}, 0};
    GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    SetWindowPos(m_hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    m_timer =
        CreateWaitableTimerExW(nullptr, nullptr, high_resolution_timer_flag, TIMER_ALL_ACCESS);
}

// A window made from a dialog template has no icon of its own: the title bar and the task bar
// would show the system's generic one instead of the program's.
void Form1::set_icon() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    const struct {
        WPARAM which;
        int metric_x, metric_y;
    } sizes[] = {{ICON_BIG, SM_CXICON, SM_CYICON}, {ICON_SMALL, SM_CXSMICON, SM_CYSMICON}};
    for (const auto& size : sizes) {
        // Shared icons belong to the system, which frees them with the program.
        HANDLE icon =
            LoadImageW(module, MAKEINTRESOURCEW(program_icon_id), IMAGE_ICON,
                       GetSystemMetrics(size.metric_x), GetSystemMetrics(size.metric_y), LR_SHARED);
        if (icon)
            SendMessageW(m_hwnd, WM_SETICON, size.which, reinterpret_cast<LPARAM>(icon));
    }
}

Form1::~Form1() {
    if (IsWindow(m_hwnd)) {
        SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        DestroyWindow(m_hwnd);
    }
    if (m_button_font)
        DeleteObject(m_button_font);
    if (m_log_font)
        DeleteObject(m_log_font);
    if (m_timer)
        CloseHandle(m_timer);
    if (m_com)
        CoUninitialize();
}

int Form1::scaled(int twips) const { return form::to_pixels(twips, m_dpi); }

void Form1::create_controls() {
    std::size_t next_button = 0;
    for (std::size_t i = 0; i < form::control_count; ++i) {
        const form::Control& c = form::controls[i];
        const int id = first_control_id + static_cast<int>(i);
        // Created in tab order: the dialog tabs through its controls in the order they were made.
        if (c.kind == form::Kind::results_log) {
            RECT place = {scaled(c.left), scaled(c.top), scaled(c.left) + scaled(c.width),
                          scaled(c.top) + scaled(c.height)};
            m_results = std::make_unique<ResultsLog>(m_hwnd, place, id);
            m_controls[i] = m_log = m_results->hwnd();
            continue;
        }
        HWND button = CreateWindowExW(0, L"BUTTON", wide(c.caption), button_style, scaled(c.left),
                                      scaled(c.top), scaled(c.width), scaled(c.height), m_hwnd,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                      GetModuleHandleW(nullptr), nullptr);
        m_controls[i] = button;
        m_buttons[i] = &buttons[next_button++];
        subclass(button, button_proc);
    }
}

void Form1::set_fonts() {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        m_button_font = CreateFontIndirectW(&metrics.lfMessageFont);

    const form::Font& f = form::log_font;
    LOGFONTW log_font = {};
    // A point is 20 twips; the negative height asks for the character's height, not the cell's.
    log_font.lfHeight = -scaled(f.points * 20);
    log_font.lfWeight = f.weight;
    log_font.lfItalic = f.italic;
    log_font.lfUnderline = f.underline;
    log_font.lfStrikeOut = f.strike_out;
    log_font.lfCharSet = static_cast<BYTE>(f.character_set);
    std::wcsncpy(log_font.lfFaceName, wide(f.face), LF_FACESIZE - 1);
    m_log_font = CreateFontIndirectW(&log_font);

    for (HWND control : m_controls)
        if (control != m_log)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_button_font), FALSE);
    m_results->set_font(m_log_font);
}

// What a screen reader says beyond a control's name: the log, having no caption, gets its name
// too. The annotations live with the windows; the service is needed only to set them.
void Form1::describe_controls() {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_com = SUCCEEDED(com);
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&services))))
        return;
    for (std::size_t i = 0; i < form::control_count; ++i) {
        const form::Control& c = form::controls[i];
        HWND control = m_controls[i];
        if (c.kind == form::Kind::results_log)
            services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                     PROPID_ACC_NAME, wide(c.accessible_name));
        services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                 PROPID_ACC_DESCRIPTION, wide(c.description));
    }
    services->Release();
}

// The system menu moves and closes the window; it cannot be sized, minimized or maximized.
void Form1::limit_system_menu() {
    HMENU menu = GetSystemMenu(m_hwnd, FALSE);
    for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE})
        DeleteMenu(menu, command, MF_BYCOMMAND);
}

void Form1::show() {
    ShowWindow(m_hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(m_hwnd);
    // Through the dialog, so that it also knows which control has the focus.
    SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_controls[0]), TRUE);
    UpdateWindow(m_hwnd);
}

void Form1::append_result(const std::u16string& text) { m_results->append(text); }

void Form1::process_events() { pump(Pump::pending); }

void Form1::pause_ms(int ms) {
    // Relative due times are negative, in units of 100 ns.
    LARGE_INTEGER due;
    due.QuadPart = -10000LL * ms;
    if (m_timer && SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(m_timer, INFINITE);
        return;
    }
    // The system's default tick is 15.6 ms: without the fine timer, ask for 1 ms meanwhile.
    timeBeginPeriod(1);
    Sleep(static_cast<DWORD>(ms));
    timeEndPeriod(1);
}

double Form1::clock_seconds() {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Form1::show_error(const std::string& message) {
    MessageBoxW(IsWindow(m_hwnd) ? m_hwnd : nullptr, platform::widen(message).c_str(), L"Orvanel",
                MB_OK | MB_ICONERROR);
}

INT_PTR CALLBACK Form1::dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
        return FALSE;
    }
    auto* form = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return form ? form->handle(message, wparam, lparam) : FALSE;
}

INT_PTR Form1::handle(UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case DM_GETDEFID:
        // Enter on a button clicks the button that has the focus, however it got there; with the
        // focus in the log, which takes Enter itself, there is none.
        SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, focused_button_id());
        return TRUE;
    case WM_COMMAND: command(LOWORD(wparam), HIWORD(wparam)); return TRUE;
    case WM_CLOSE: close_requested(); return TRUE;
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
    default: return FALSE;
    }
}

LRESULT Form1::focused_button_id() const {
    HWND focus = GetFocus();
    for (std::size_t i = 0; i < form::control_count; ++i)
        if (m_controls[i] == focus && focus != m_log)
            return MAKELRESULT(first_control_id + i, DC_HASDEFID);
    return 0;
}

// The dialog's own IDOK and IDCANCEL (Enter with no default button, and Escape) come here too
// and do nothing.
void Form1::command(int id, int notification) {
    if (notification != BN_CLICKED || id < first_control_id)
        return;
    std::size_t index = static_cast<std::size_t>(id - first_control_id);
    if (index >= form::control_count || !m_buttons[index])
        return;
    if (m_close_rule.click(*this, *m_buttons[index]))
        DestroyWindow(m_hwnd);
}

void Form1::close_requested() {
    if (m_close_rule.may_close())
        DestroyWindow(m_hwnd);
}
