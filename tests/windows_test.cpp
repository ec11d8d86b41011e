// What only Windows has: the driver's search path and the program file's version record.
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::filesystem::path& folder)
        : previous_folder(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CurrentDirectory() { std::filesystem::current_path(previous_folder); }

private:
    std::filesystem::path previous_folder;
};

std::filesystem::path module_path(HMODULE module) {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

bool driver_loaded() { return GetModuleHandleW(L"Gpib-32.dll") != nullptr; }

} // namespace

// A driver planted in the current directory must never be loaded: the program passes the
// driver's bare name, and Windows' usual search order would take the current directory.
TEST(Loader, NeverTakesTheDriverFromTheCurrentDirectory) {
    // A loaded module of that name would be handed back whatever the search path says.
    ASSERT_FALSE(driver_loaded()) << "run this test in a process of its own";
    SimBus bus;
    std::filesystem::copy_file(stand_in_library(), bus.folder() / stand_in_name());
    CurrentDirectory in_planted(bus.folder());

    // The planted copy is there to be found: the usual search order finds it.
    HMODULE usual = LoadLibraryW(L"Gpib-32.dll");
    ASSERT_NE(usual, nullptr) << "the planted copy cannot be loaded at all";
    EXPECT_TRUE(std::filesystem::equivalent(module_path(usual), bus.folder() / stand_in_name()));
    FreeLibrary(usual);
    ASSERT_FALSE(driver_loaded());

    gpib::use_library(stand_in_name());
    int16_t ud = 7;
    try {
        open_analyzer(ud);
        FAIL() << "the driver was taken from the current directory";
    } catch (const DriverUnavailable& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("\"Gpib-32.dll\" could not be loaded"), std::string::npos)
            << message;
        EXPECT_NE(message.find(missing_file_reason()), std::string::npos) << message;
    }
    EXPECT_EQ(ud, 7);
    EXPECT_FALSE(driver_loaded());
    EXPECT_TRUE(bus.calls().empty());
}

namespace {

std::wstring version_text(const std::vector<char>& record, const std::wstring& block,
                          const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    std::wstring query = L"\\StringFileInfo\\" + block + L"\\" + name;
    if (!VerQueryValueW(record.data(), query.c_str(), &value, &length) || !value)
        return L"(missing)";
    return std::wstring(static_cast<const wchar_t*>(value)).substr(0, length);
}

} // namespace

TEST(VersionRecord, ReadsBackThroughTheWindowsVersionFunctions) {
    std::filesystem::path self = module_path(nullptr);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(self.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version record, error " << GetLastError();
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(self.c_str(), 0, size, record.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // 1.0.0.0: major and minor in the high word, build and revision in the low one.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    // The texts stand under the language and code page that the record itself names.
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_GE(length, 2 * sizeof(WORD));
    const auto* translation = static_cast<const WORD*>(value);
    wchar_t block[9];
    swprintf(block, 9, L"%04x%04x", translation[0], translation[1]);

    const struct {
        const wchar_t* name;
        const wchar_t* text;
    } texts[] = {{L"FileVersion", L"1.00"},
                 {L"ProductVersion", L"1.00"},
                 {L"ProductName", L"Orvanel"},
                 {L"InternalName", L"Orvanel"}};
    for (const auto& t : texts) {
        SCOPED_TRACE(std::filesystem::path(t.name).string());
        EXPECT_EQ(version_text(record, block, t.name), t.text);
    }
}
