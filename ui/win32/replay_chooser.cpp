// "Orvanel (Replay a Recording)": asks for a recording in the common open-file dialog, or takes
// it from its command line, and starts the Orvanel.exe beside it, whose stand-in driver then
// answers from that recording. It shows no window of its own besides the dialog and its
// messages; it waits for the program to end and then deletes the scenario it wrote for it.
#include "driver_kit/recording.h"
#include "driver_kit/report.h"
#include "platform/system_error.h"
#include "platform/wide_text.h"

#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const wchar_t* const title = L"Orvanel (Replay a Recording)";

std::wstring system_message(DWORD code) { return platform::widen(platform::error_text(code)); }

// A line on stderr and a message box, as the drivers of ours tell a person; the box not where
// the tests' ORVANEL_FAULTS is set.
void say(const std::wstring& text) {
    const std::string message = platform::narrow(text);
    driver_kit::report(platform::narrow(title),
                       {"orvanel-replay: " + message, message, true, false});
}

// Where the dialog opens: the recordings folder, else, before the first recording made it, the
// Documents folder it goes in; never the program's own folder.
std::wstring dialog_folder() {
    const fs::path recordings = driver_kit::recordings_folder();
    std::error_code error;
    for (const fs::path& folder : {recordings, recordings.parent_path().parent_path()})
        if (!folder.empty() && fs::is_directory(folder, error))
            return folder.wstring();
    return {};
}

// The recording the user picks; empty when the dialog is cancelled.
fs::path choose() {
    std::wstring file(32768, L'\0');
    const std::wstring start = dialog_folder();
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = L"Orvanel recordings (*.tsv)\0*.tsv\0All files\0*.*\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
    dialog.lpstrTitle = title;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog)) {
        if (const DWORD code = CommDlgExtendedError())
            say(L"The file dialog failed (error " + std::to_wstring(code) +
                L"). Start Orvanel-Replay.exe with the recording's path instead.");
        return {};
    }
    file.resize(wcslen(file.c_str()));
    return file;
}

bool is_recording(const fs::path& file) {
    std::vector<char> first(driver_kit::recording_mark_size());
    std::FILE* in = _wfopen(file.c_str(), L"rb");
    if (!in)
        return false;
    const std::size_t n = std::fread(first.data(), 1, first.size(), in);
    std::fclose(in);
    return driver_kit::begins_as_recording(std::string_view(first.data(), n));
}

// This program's own file.
fs::path own_file() {
    std::wstring name(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    name.resize(n);
    return name;
}

// A TOML basic string of plain ASCII, as the stand-in reads its scenario: every other character
// as a \u or \U escape. A Windows path holds no quote, yet every name is written safely.
std::string toml_string(const std::wstring& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned long c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char code[16];
            std::snprintf(code, sizeof code, c > 0xFFFF ? "\\U%08lX" : "\\u%04lX", c);
            out += code;
        }
    }
    return out + "\"";
}

// A scenario replaying `recording`, in a new file of the temporary folder; empty on a failure,
// which has been said.
fs::path write_scenario(const fs::path& recording) {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"orv", 0, name)) {
        say(L"No scenario for the replay could be made in the temporary folder: " +
            system_message(GetLastError()) + L".");
        return {};
    }
    const std::string text = "time = \"real\"\nreplay = " + toml_string(recording.wstring()) + "\n";
    std::FILE* out = _wfopen(name, L"wb");
    bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out && std::fclose(out) != 0)
        written = false;
    if (!written) {
        DeleteFileW(name);
        say(std::wstring(L"The scenario for the replay could not be written: ") + name + L".");
        return {};
    }
    return name;
}

// The program beside this one, on the scenario; its exit status, or 1 when it cannot start.
int run_program(const fs::path& scenario) {
    const fs::path program = own_file().parent_path() / L"Orvanel.exe";
    // The stand-in reads the variable in the system's code page: the short name is plain ASCII
    // where the temporary folder's long name may not be.
    std::wstring path(32768, L'\0');
    const DWORD n =
        GetShortPathNameW(scenario.c_str(), path.data(), static_cast<DWORD>(path.size()));
    path = n > 0 && n < path.size() ? path.substr(0, n) : scenario.wstring();
    SetEnvironmentVariableW(L"GPIB_SIM_SCENARIO", path.c_str());
    std::wstring command = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        program.parent_path().c_str(), &startup, &process)) {
        say(L"Orvanel could not be started from " + program.wstring() + L": " +
            system_message(GetLastError()) + L".");
        return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count > 2) {
        say(L"Start Orvanel-Replay.exe with no argument, to choose the recording, or with the "
            L"recording's path.");
        return 2;
    }
    fs::path recording = count == 2 ? fs::path(args[1]) : choose();
    LocalFree(args);
    if (recording.empty())
        return 1; // the user changed their mind
    std::error_code error;
    recording = fs::absolute(recording, error);
    if (!fs::is_regular_file(recording, error)) {
        say(recording.wstring() + L" is not a file that can be read.");
        return 2;
    }
    if (!is_recording(recording)) {
        say(recording.wstring() + L" is not an Orvanel recording.");
        return 2;
    }
    const fs::path scenario = write_scenario(recording);
    if (scenario.empty())
        return 2;
    const int status = run_program(scenario);
    DeleteFileW(scenario.c_str());
    return status;
}
