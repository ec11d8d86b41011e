// The installed layout on Windows: the driver in the program's own folder is found by its name.
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

using namespace testing_support;

TEST(Loader, FindsTheDriverBesideTheProgramFromAnyCurrentDirectory) {
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::filesystem::path beside = std::filesystem::path(self).parent_path() / stand_in_name();
    ASSERT_TRUE(std::filesystem::exists(beside)) << beside.string();

    SimBus bus("time = \"virtual\"\n", beside.string());
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(bus.folder());
    // By its bare name, exactly as the program asks for it.
    gpib::use_library(stand_in_name());
    int16_t ud = 0;
    open_analyzer(ud);
    gpib_offline(ud, 0);
    std::filesystem::current_path(previous);

    HMODULE loaded = GetModuleHandleW(L"Gpib-32.dll");
    ASSERT_NE(loaded, nullptr);
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(loaded, path, MAX_PATH);
    EXPECT_TRUE(std::filesystem::equivalent(path, beside)) << std::filesystem::path(path).string();
    EXPECT_EQ(bus.calls(), (Calls{"RegisterGpibGlobalsForThread", open_call(), offline_call(ud)}));
}
