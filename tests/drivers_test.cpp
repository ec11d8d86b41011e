// One table of calls against every driver of ours through its exported functions: the stand-in,
// the bridge on a fake SCPI instrument, and the recorder passing the calls to the stand-in. Each
// call passes through the drivers' one call site, so each driver gives the same results, as a
// board's driver gives them.
#include "tests/bridge_fake.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Exports {
    void* library = nullptr;
    int (*ibdev)(int, int, int, int, int, int) = nullptr;
    int (*ibwrt)(int, const void*, long) = nullptr;
    int (*ibrd)(int, void*, long) = nullptr;
    int (*ibonl)(int, int) = nullptr;
    int (*register_thread)(int*, int*, int*, int*) = nullptr;
    void (*reload)() = nullptr;
};

Exports load(const std::string& file) {
    Exports e;
    e.library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!e.library) {
        ADD_FAILURE() << ::dlerror();
        return e;
    }
    auto symbol = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(e.library, name));
    };
    symbol(e.ibdev, "ibdev");
    symbol(e.ibwrt, "ibwrt");
    symbol(e.ibrd, "ibrd");
    symbol(e.ibonl, "ibonl");
    symbol(e.register_thread, "RegisterGpibGlobalsForThread");
    symbol(e.reload, "gpib_sim_reload");
    return e;
}

fs::path written(const std::string& name, const std::string& text) {
    const fs::path file =
        fs::temp_directory_path() / ("drivers_test-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
}

const std::string stand_in = std::string(ORVANEL_STAND_IN_DIR) + "/libgpib.so.0";

// Each driver, set up through its own settings as a person sets it up: the stand-in on the
// analyzer model in real time, the bridge on a fake SCPI instrument, the recorder on the
// stand-in by its full path.
struct Driver {
    const char* name;
    std::function<Exports(std::vector<fs::path>& files)> set_up;
};

const Driver drivers[] = {
    {"stand-in",
     [](std::vector<fs::path>&) {
         ::unsetenv("GPIB_SIM_SCENARIO");
         ::unsetenv("GPIB_SIM_TRACE");
         Exports e = load(stand_in);
         if (e.reload)
             e.reload();
         return e;
     }},
    {"bridge",
     [](std::vector<fs::path>& files) {
         static bridge_test::FakeInstrument fake("scpi");
         files.push_back(written("bridge.toml", fake.settings()));
         ::setenv("ORVANEL_BRIDGE_SETTINGS", files.back().c_str(), 1);
         return load(std::string(ORVANEL_BRIDGE_DIR) + "/libgpib.so.0");
     }},
    {"recorder",
     [](std::vector<fs::path>& files) {
         ::unsetenv("GPIB_SIM_SCENARIO");
         ::unsetenv("GPIB_SIM_TRACE");
         files.push_back(fs::temp_directory_path() /
                         ("drivers_test-" + std::to_string(::getpid()) + "-recording.tsv"));
         files.push_back(written("recorder.toml", "driver = \"" + stand_in + "\"\ntrace = \"" +
                                                      files.front().string() + "\"\n"));
         ::setenv("ORVANEL_RECORDER_SETTINGS", files.back().c_str(), 1);
         Exports e = load(std::string(ORVANEL_RECORDER_DIR) + "/libgpib.so.0");
         if (e.reload)
             e.reload();
         return e;
     }},
};

void PrintTo(const Driver& d, std::ostream* out) { *out << d.name; }

class EveryDriver : public testing::TestWithParam<Driver> {};

TEST_P(EveryDriver, AnswersTheTableOfCallsAsABoardsDriverDoes) {
    // A driver that cannot work would end the test, never pass it switched off.
    ::setenv("ORVANEL_FAULTS", "exit", 1);
    std::vector<fs::path> files;
    const Exports d = GetParam().set_up(files);
    ASSERT_TRUE(d.ibdev && d.ibwrt && d.ibrd && d.ibonl);
    char buffer[10];
    const int unlimited = d.ibdev(0, 8, 0, 0, 1, 0);
    const int quick = d.ibdev(0, 8, 0, 9, 1, 0); // 100 ms
    ASSERT_GT(unlimited, 0);
    ASSERT_GT(quick, 0);
    const struct {
        const char* call;
        std::function<int()> run;
        int result;
        int mask = ~0; // the bits compared
    } calls[] = {
        // Time-out code 0 is no limit: the sweep that "TS" waits for ends it, no time-out.
        {"time-out code 0, TS", [&] { return d.ibwrt(unlimited, "TS", 2); }, 0x100,
         0x8000 | 0x4000 | 0x100},
        // A time-out: ERR, TIMO and CMPL.
        {"a read with nothing asked", [&] { return d.ibrd(quick, buffer, 10); }, 0xC100},
        // A descriptor nobody opened: ERR alone.
        {"an unknown descriptor", [&] { return d.ibwrt(unlimited + 1000, "IP", 2); }, 0x8000},
        {"no buffer for the count", [&] { return d.ibwrt(unlimited, nullptr, 3); }, 0x8100},
        {"a negative count", [&] { return d.ibrd(unlimited, buffer, -1); }, 0x8100},
        {"address 31", [&] { return d.ibdev(0, 31, 0, 13, 1, 0); }, -1},
        {"a secondary address below 0x60", [&] { return d.ibdev(0, 8, 5, 13, 1, 0); }, -1},
        {"the device offline", [&] { return d.ibonl(quick, 0); }, 0x100},
        {"the device offline again", [&] { return d.ibonl(quick, 0); }, 0x8000},
        {"the board offline", [&] { return d.ibonl(0, 0); }, 0x100},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run() & c.mask, c.result & c.mask);
    }
    ::unsetenv("ORVANEL_BRIDGE_SETTINGS");
    ::unsetenv("ORVANEL_RECORDER_SETTINGS");
    ::unsetenv("ORVANEL_FAULTS");
    for (const fs::path& file : files)
        fs::remove(file);
}

// Where a driver of ours exports the thread registration (on Linux the variants that do): a
// second registration is answered 1, as a board's driver answers it, and every call leaves the
// words at the registered addresses, the error word only with an error.
TEST(Registration, TheStandInAndTheRecorderAnswerAndLeaveTheWordsAlike) {
    const std::string with_pair =
        std::string(ORVANEL_STAND_IN_DIR) + "/../stand-in-variants/registration/libgpib.so.0";
    std::vector<fs::path> files = {
        fs::temp_directory_path() /
        ("drivers_test-" + std::to_string(::getpid()) + "-registered.tsv")};
    files.push_back(written("registered.toml", "driver = \"" + with_pair + "\"\ntrace = \"" +
                                                   files.front().string() + "\"\n"));
    ::setenv("ORVANEL_RECORDER_SETTINGS", files.back().c_str(), 1);
    ::setenv("ORVANEL_FAULTS", "exit", 1);
    ::unsetenv("GPIB_SIM_SCENARIO");
    ::unsetenv("GPIB_SIM_TRACE");
    const std::string recorder =
        std::string(ORVANEL_RECORDER_DIR) + "/../recorder-variants/registration/libgpib.so.0";
    for (const std::string& library : {with_pair, recorder}) {
        SCOPED_TRACE(library);
        const Exports d = load(library);
        ASSERT_TRUE(d.register_thread && d.reload);
        d.reload();
        int status = -1, error = -1, count = -1, count_long = -1;
        EXPECT_EQ(d.register_thread(&status, &error, &count, &count_long), 0);
        EXPECT_EQ(d.register_thread(&status, &error, &count, &count_long), 1);
        const int ud = d.ibdev(0, 8, 0, 9, 1, 0);
        EXPECT_EQ(std::vector<int>({status, error, count, count_long}),
                  std::vector<int>({0x100, -1, 0, 0}))
            << "no error, so the error word is the program's";
        char buffer[10];
        d.ibrd(ud, buffer, 10);
        EXPECT_EQ(std::vector<int>({status, error, count, count_long}),
                  std::vector<int>({0xC100, 6, 0, 0}));
        d.ibwrt(ud, "*IDN?", 5);
        EXPECT_EQ(std::vector<int>({status, error, count, count_long}),
                  std::vector<int>({0x2100, 6, 5, 5}))
            << "the error word keeps the last error";
        d.ibonl(ud, 0);
        d.ibonl(0, 0);
        // Afresh for the next, which the recorder passes the calls to.
        d.reload();
    }
    ::unsetenv("ORVANEL_RECORDER_SETTINGS");
    ::unsetenv("ORVANEL_FAULTS");
    for (const fs::path& file : files)
        fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Drivers, EveryDriver, testing::ValuesIn(drivers),
                         [](const testing::TestParamInfo<Driver>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
