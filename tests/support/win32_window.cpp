#include "tests/support/win32_window.h"

#include "ui/form.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testing_support {

namespace {

// Each test program on a desktop of its own, made before its first window: programs that run side
// by side under one wine server would otherwise share one foreground window and one keyboard.
const bool own_desktop = [] {
    std::wstring name = L"orvanel-test-" + std::to_wstring(GetCurrentProcessId());
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    return desktop && SetThreadDesktop(desktop);
}();

INPUT key_input(WORD key, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

INPUT character_input(wchar_t c, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = static_cast<WORD>(c);
    input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return input;
}

void send(std::vector<INPUT>& inputs, Form1& form) {
    if (!own_desktop)
        ADD_FAILURE() << "no desktop of the test's own: input may reach another test's window";
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    form.process_events();
}

std::vector<SeenBox>& boxes() {
    static std::vector<SeenBox> seen;
    return seen;
}

// The box's text and icon sit in static controls of fixed ids, which differ between systems.
SeenBox read_box(HWND box) {
    SeenBox seen;
    seen.caption = window_text(box);
    seen.text = window_text(GetDlgItem(box, 0xFFFF));
    seen.owner = GetWindow(box, GW_OWNER);
    HICON error = LoadIconW(nullptr, IDI_ERROR);
    for (int id : {20, 0x0440}) {
        HWND icon = GetDlgItem(box, id);
        if (icon && reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0)) == error)
            seen.error_icon = true;
    }
    // The standard answers, IDOK to IDCONTINUE; a box may keep those it does not offer hidden.
    for (int id = IDOK; id <= 11; ++id) {
        HWND button = GetDlgItem(box, id);
        if (button && (GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE))
            seen.buttons.push_back(id);
    }
    return seen;
}

LRESULT CALLBACK on_window_event(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wparam);
        // A message box is the only dialog with the static text of that id.
        if (GetDlgItem(window, 0xFFFF)) {
            boxes().push_back(read_box(window));
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

} // namespace

bool on_own_desktop() { return own_desktop; }

void press(Form1& form, WORD key, std::initializer_list<WORD> held) {
    std::vector<INPUT> inputs;
    for (WORD h : held)
        inputs.push_back(key_input(h, false));
    inputs.push_back(key_input(key, false));
    inputs.push_back(key_input(key, true));
    for (auto h = held.end(); h != held.begin();)
        inputs.push_back(key_input(*--h, true));
    send(inputs, form);
}

void type(Form1& form, const std::wstring& text) {
    std::vector<INPUT> inputs;
    for (wchar_t c : text) {
        inputs.push_back(character_input(c, false));
        inputs.push_back(character_input(c, true));
    }
    send(inputs, form);
}

HWND control(const Form1& form, const char* name) {
    for (std::size_t i = 0; i < form::control_count; ++i)
        if (std::strcmp(form::controls[i].name, name) == 0)
            return form.control(i);
    ADD_FAILURE() << "the form has no control named " << name;
    return nullptr;
}

std::wstring window_text(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

MessageBoxWatch::MessageBoxWatch()
    : m_hook(SetWindowsHookExW(WH_CBT, on_window_event, nullptr, GetCurrentThreadId())) {
    boxes().clear();
}

MessageBoxWatch::~MessageBoxWatch() { UnhookWindowsHookEx(m_hook); }

const std::vector<SeenBox>& MessageBoxWatch::seen() const { return boxes(); }

void* replace_import(const char* library, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; d->Name; ++d) {
        if (_stricmp(reinterpret_cast<char*>(base + d->Name), library) != 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(named->Name), function) != 0)
                continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(void*), protection, &protection);
            return previous;
        }
    }
    return nullptr;
}

} // namespace testing_support
