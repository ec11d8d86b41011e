#include "gpib/gpib.h"
#include "ui/win32/form1.h"

#include <windows.h>

// The program reads no command line and no setting: the window is all there is.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    Form1 form;
    if (!form.hwnd()) {
        MessageBoxW(nullptr, L"The window could not be created.", L"Orvanel", MB_OK | MB_ICONERROR);
        return EXIT_FAILURE;
    }
    set_registration_reporter([&form](const std::string& message) { form.show_error(message); });
    form.show();
    return run_message_loop();
}
