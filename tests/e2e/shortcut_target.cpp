// Prints what a shortcut (.lnk) starts, as the shell reads it: its target, its working folder, its
// arguments and its icon ("file,index"), one a line, as UTF-8. The installer test checks the
// Start-menu entries with it.
#include "utf8_output.h"

#include <windows.h>

#include <shlobj.h>

#include <string>

namespace {

void print_line(const wchar_t* text) { e2e_tools::print_utf8(std::wstring(text) + L"\n"); }

// 0 when the shortcut was read and printed.
int print_shortcut(const wchar_t* file) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return 3;
    int status = 2;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        wchar_t target[MAX_PATH] = L"", folder[MAX_PATH] = L"", arguments[1024] = L"";
        wchar_t icon[MAX_PATH] = L"";
        int icon_index = 0;
        if (SUCCEEDED(persist->Load(file, STGM_READ)) &&
            SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
            SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH)) &&
            SUCCEEDED(link->GetArguments(arguments, 1024)) &&
            SUCCEEDED(link->GetIconLocation(icon, MAX_PATH, &icon_index))) {
            print_line(target);
            print_line(folder);
            print_line(arguments);
            print_line((std::wstring(icon) + L"," + std::to_wstring(icon_index)).c_str());
            status = 0;
        }
        persist->Release();
    }
    link->Release();
    return status;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 1;
    CoInitialize(nullptr);
    int status = print_shortcut(argv[1]);
    CoUninitialize();
    return status;
}
