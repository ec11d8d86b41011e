// "Bridge settings" in the Start menu: opens the bridge's settings file in Notepad, making the
// user's own from the sample (or the machine-wide file) the first time. A window program: what
// goes wrong shows in a message box.
#include "settings_file.h"

#include "driver_kit/settings_search.h"
#include "platform/wide_text.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::filesystem::path> environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::filesystem::path(value);
}

int tell(const std::string& text) {
    MessageBoxW(nullptr, platform::widen(text).c_str(), L"Orvanel bridge settings",
                MB_ICONERROR | MB_OK);
    return 1;
}

std::filesystem::path own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    settings_file::Places places;
    places.named = environment(L"ORVANEL_BRIDGE_SETTINGS");
    if (auto folder = environment(L"APPDATA"))
        places.user = *folder / L"Orvanel" / L"bridge.toml";
    if (auto folder = environment(L"PROGRAMDATA"))
        places.system = *folder / L"Orvanel" / L"bridge.toml";
    places.sample = own_folder() / L"bridge.toml.sample";
    const settings_file::Prepared prepared = settings_file::prepare(places);
    if (!prepared.fault.empty())
        return tell(prepared.fault);
    // Notepad is on every Windows; a .toml file may have no program of its own.
    const std::wstring argument = L"\"" + prepared.file.wstring() + L"\"";
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", L"notepad.exe", argument.c_str(), nullptr, SW_SHOWNORMAL));
    if (started <= 32)
        return tell("Notepad could not be started to open " + driver_kit::display(prepared.file) +
                    " (error " + std::to_string(started) + "). Open that file in any text editor.");
    return 0;
}
