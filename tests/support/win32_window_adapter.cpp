// The window suite's adapter for the Win32 front-end.
#include "tests/support/win32_window.h"
#include "tests/support/window_under_test.h"
#include "ui/form.h"
#include "ui/win32/form1.h"

#include <windows.h>

namespace testing_support {

namespace {

// A posted event of the test's own, handled by the window it was posted to.
constexpr UINT posted_message = WM_APP + 0x51;

// Maps the suite's actions onto window messages and the helpers for real input. The watch is a
// member, so it is already live when the constructor's body shows the form.
class Win32Window : public WindowUnderTest {
public:
    Win32Window() {
        form.show();
        form.process_events();
        // The property goes on before the window procedure is replaced, because run_posted finds
        // its object through it.
        SetPropW(form.hwnd(), L"orvanel-test", this);
        before = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(form.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(run_posted)));
    }

    WindowPort& port() override { return form; }
    void click(const char* button) override { SendMessageW(control(form, button), BM_CLICK, 0, 0); }
    void press(Key key) override {
        const struct {
            Key key;
            WORD vk;
            WORD held;
        } keys[] = {{Key::tab, VK_TAB, 0},
                    {Key::shift_tab, VK_TAB, VK_SHIFT},
                    {Key::space, VK_SPACE, 0},
                    {Key::enter, VK_RETURN, 0},
                    // The keypad's Enter reaches a window as the same key.
                    {Key::keypad_enter, VK_RETURN, 0},
                    {Key::escape, VK_ESCAPE, 0},
                    {Key::undo, 'Z', VK_CONTROL}};
        // A `held` of 0 means no key, and must not be passed on as one. The calls are qualified
        // because this member hides the free function of the same name.
        for (const auto& k : keys) {
            if (k.key != key)
                continue;
            if (k.held)
                testing_support::press(form, k.vk, {k.held});
            else
                testing_support::press(form, k.vk);
        }
    }
    void type(const std::string& text) override { testing_support::type(form, widen(text)); }
    void focus(const char* name) override {
        // Unlike SetFocus, this message also lets the dialog keep its default button in step with
        // the focus. TRUE says that the first parameter is a window handle, not a direction.
        SendMessageW(form.hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control(form, name)),
                     TRUE);
    }
    std::string focused() override {
        HWND focus = GetFocus();
        // Ends at the first null control, so form.control must give null past the last one. The
        // result is empty when the focus is on none of them.
        for (std::size_t i = 0; form.control(i); ++i)
            if (form.control(i) == focus)
                return form::controls[i].name;
        return "";
    }
    std::string log_text() override { return narrow(window_text(log())); }
    void clear_log() override { SetWindowTextW(log(), L""); }
    void select(int start, int end) override { SendMessageW(log(), EM_SETSEL, start, end); }
    std::pair<int, int> selection() override {
        DWORD start = 0;
        DWORD end = 0;
        // The positions come through the pointers, since the message's return value has only 16
        // bits for each.
        SendMessageW(log(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return {static_cast<int>(start), static_cast<int>(end)};
    }
    // Sent, so the request has been handled when this returns.
    void request_close() override { SendMessageW(form.hwnd(), WM_CLOSE, 0, 0); }
    bool is_open() override { return IsWindow(form.hwnd()); }
    // The function waits in `pending` and the message is only a signal. Each signal runs one
    // function from the front, so they run in the order they were posted.
    void post(std::function<void()> then) override {
        pending.push_back(std::move(then));
        PostMessageW(form.hwnd(), posted_message, 0, 0);
    }
    void handle_events() override { form.process_events(); }
    std::vector<ShownBox> boxes() override {
        std::vector<ShownBox> shown;
        // only_ok needs OK to be the single visible button; a box offering OK and Cancel gives
        // false.
        for (const SeenBox& b : watch.seen())
            shown.push_back({narrow(b.caption), narrow(b.text), b.error_icon,
                             b.buttons == std::vector<int>{IDOK}, b.owner == form.hwnd()});
        return shown;
    }

private:
    HWND log() { return control(form, "txtRslt"); }

    // Stands in front of the form's own window procedure: takes the test's message and hands
    // everything else on.
    static LRESULT CALLBACK run_posted(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = static_cast<Win32Window*>(GetPropW(hwnd, L"orvanel-test"));
        if (message == posted_message && self && !self->pending.empty()) {
            // Taken out of the list before it runs, because it may post again or open a message
            // box, whose loop can bring the next posted message back in here.
            auto then = std::move(self->pending.front());
            self->pending.erase(self->pending.begin());
            then();
            return 0;
        }
        // The last message a window gets, so the property is not needed after it. `self` was read
        // before, and the form's procedure still gets this message below.
        if (message == WM_NCDESTROY)
            RemovePropW(hwnd, L"orvanel-test");
        // CallWindowProcW is needed because the value SetWindowLongPtrW returned may be a handle,
        // not a plain function address. Without the property the message gets a dialog's default
        // handling.
        return CallWindowProcW(self ? self->before : DefDlgProcW, hwnd, message, wparam, lparam);
    }

    Form1 form;
    MessageBoxWatch watch;
    WNDPROC before = nullptr;
    std::vector<std::function<void()>> pending;
};

} // namespace

std::unique_ptr<WindowUnderTest> make_window() { return std::make_unique<Win32Window>(); }

} // namespace testing_support
