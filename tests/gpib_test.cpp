// The access layer against the stand-in driver, loaded through the program's own loader.
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace testing_support;

namespace {

Calls with_registration(Calls calls) {
    Calls all = registration();
    append(all, calls);
    return all;
}

} // namespace

TEST(Registration, FirstCallRegistersOnceAndLaterCallsGoStraightToTheDriver) {
    SimBus bus("time = \"virtual\"\n", stand_in_with_registration());
    open_analyzer();
    gpib_offline(1, 0);
    open_analyzer();
    EXPECT_EQ(bus.calls(),
              (Calls{"RegisterGpibGlobalsForThread", open_call(), offline_call(1), open_call()}));
}

TEST(Registration, AlreadyRegisteredUnregistersAndRegistersAgainWhateverTheSecondResult) {
    SimBus bus("time = \"virtual\"\nregister = [1, 3]\n", stand_in_with_registration());
    open_analyzer();
    open_analyzer();
    EXPECT_EQ(bus.calls(), (Calls{"RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread",
                                  "RegisterGpibGlobalsForThread", open_call(), open_call()}));
}

// Only a Linux driver keeps its status per thread itself; a Windows driver must register.
TEST(Registration, DriverWithoutRegistrationCountsAsRegisteredOnLinuxAndIsMissingOnWindows) {
    SimBus bus("time = \"virtual\"\n", stand_in_without_registration());
    if (gpib::registration_is_optional()) {
        open_analyzer();
        open_analyzer();
        EXPECT_EQ(bus.calls(), (Calls{open_call(), open_call()}));
        return;
    }
    try {
        open_analyzer();
        FAIL() << "no registration, yet the open went through";
    } catch (const DriverUnavailable& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("has no function \"RegisterGpibGlobalsForThread\""),
                  std::string::npos)
            << message;
    }
    EXPECT_EQ(bus.calls(), Calls{});
}

// The driver is handed the layer's own four words, in its order, at every registration: the
// first one and the fresh one after "registered before".
TEST(Registration, TheDriverIsHandedTheFourWordsInItsOrder) {
    const struct {
        const char* results;
        Calls calls;
    } cases[] = {
        {"[0]", {"RegisterGpibGlobalsForThread", open_call()}},
        {"[1, 0]",
         {"RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread",
          "RegisterGpibGlobalsForThread", open_call()}},
    };
    const gpib::ThreadGlobals& words = gpib::thread_globals();
    const std::string expected =
        addresses(&words.status, &words.error, &words.count, &words.count_long);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.results);
        SimBus bus("time = \"virtual\"\nregister = " + std::string(c.results) + "\n",
                   stand_in_with_registration());
        open_analyzer();
        ASSERT_EQ(bus.calls(), c.calls);
        for (const TraceCall& call : bus.trace()) {
            if (call.function != "RegisterGpibGlobalsForThread")
                continue;
            EXPECT_EQ(call.args, expected) << "call " << call.sequence;
        }
    }
}

struct Refusal {
    int result;
    const char* message;
    Calls calls; // what the driver saw before the program ended
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << "registration result " << r.result; }

class RegistrationRefused : public testing::TestWithParam<Refusal> {};

// The message comes first, then the unregistration where there is one, then the end: the
// reporter counts the driver calls made before it was shown.
TEST_P(RegistrationRefused, ShowsTheMessageAndEndsTheProgramBeforeAnyDeviceCall) {
    const Refusal& c = GetParam();
    SimBus bus("time = \"virtual\"\nregister = [" + std::to_string(c.result) + "]\n",
               stand_in_with_registration());
    auto run = [&bus] {
        set_registration_reporter([&bus](const std::string& message) {
            std::fprintf(stderr, "shown: %s after %zu calls\n", message.c_str(),
                         bus.calls().size());
        });
        open_analyzer();
        std::fprintf(stderr, "the operation went on\n");
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                std::string("shown: ") + c.message + " after 1 calls");
    EXPECT_EQ(bus.calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    AllRefusals, RegistrationRefused,
    testing::Values(Refusal{2,
                            "Operating System is not multi-threaded. Quitting the Program!",
                            {"RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread"}},
                    Refusal{3,
                            "Unable to register GPIB thread globals. Quitting the Program!",
                            {"RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread"}},
                    Refusal{4,
                            "Unknown Error for Registering GPIB Globals!!! Quitting the Program!",
                            {"RegisterGpibGlobalsForThread"}},
                    Refusal{-1,
                            "Unknown Error for Registering GPIB Globals!!! Quitting the Program!",
                            {"RegisterGpibGlobalsForThread"}}),
    [](const testing::TestParamInfo<Refusal>& info) {
        int r = info.param.result;
        return "result_" + (r < 0 ? "minus_" + std::to_string(-r) : std::to_string(r));
    });

TEST(Descriptor, LowSixteenBitsOfTheDriverResultReadAsSigned) {
    const struct {
        int driver_result;
        int16_t descriptor;
    } cases[] = {{16, 16},          {0, 0},         {-1, -1}, {0x7FFF, 32767}, {0x8000, -32768},
                 {0x18000, -32768}, {0x12345, 9029}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver_result);
        SimBus bus("time = \"virtual\"\nibdev = " + std::to_string(c.driver_result) + "\n");
        int16_t ud = 1234;
        open_analyzer(ud);
        EXPECT_EQ(ud, c.descriptor);
    }
}

TEST(Arguments, SixteenBitValuesReachTheDriverSignExtended) {
    SimBus bus;
    int16_t ud = 0;
    gpib_open(-1, 8, -32768, 13, 1, 0, ud);
    gpib_offline(-2, 0);
    gpib_offline(0, 0);
    EXPECT_EQ(bus.calls(),
              with_registration({"ibdev -1 8 -32768 13 1 0", "ibonl -2 0", "ibonl 0 0"}));
}

TEST(Write, SendsTheCharactersAloneWithTheirCount) {
    SimBus bus;
    int16_t ud = open_analyzer();
    const std::u16string command = u"IP";
    gpib_write(ud, command);
    gpib_write(ud, u"");
    // Characters above one byte go out as '?'; the rest are their own byte.
    gpib_write(ud, std::u16string(u"\u00E9\u20AC\u0000x", 4));
    EXPECT_EQ(command, u"IP");
    EXPECT_EQ(bus.calls(), with_registration({open_call(), write_call(ud, "IP"), write_call(ud, ""),
                                              write_call(ud, std::string("\xE9?\0x", 4))}));
}

TEST(Read, ReceivedBytesReplaceTheStartAndTheRestKeepsTheCallersCharacters) {
    SimBus bus("time = \"virtual\"\n[replies]\n\"Q?\" = [\"0123456789AB\", \"\\u00FF\\u0000z\"]\n");
    int16_t ud = open_analyzer();
    gpib_write(ud, u"Q?");
    std::u16string text(100, u' ');
    gpib_read(ud, text);
    EXPECT_EQ(text, u"0123456789AB" + std::u16string(88, u' '));

    std::u16string bytes(5, u'-');
    gpib_read(ud, bytes);
    EXPECT_EQ(bytes, std::u16string(u"\u00FF\u0000z--", 5));

    // Nothing queued: the driver writes nothing and the text comes back as it went in.
    std::u16string untouched = u"as it was";
    gpib_read(ud, untouched);
    EXPECT_EQ(untouched, u"as it was");
    EXPECT_EQ(
        bus.calls(),
        with_registration({open_call(), write_call(ud, "Q?"), read_call(ud, 100, "0123456789AB"),
                           read_call(ud, 5, std::string("\xFF\0z", 3)), read_call(ud, 9, "")}));
}

TEST(Loader, MissingLibraryIsReportedAndTheNextCallTriesAgain) {
    SimBus bus;
    std::filesystem::path library = bus.folder() / "later" / "libgpib.so.0";
    gpib::use_library(library.string());
    int16_t ud = 5;
    try {
        open_analyzer(ud);
        FAIL() << "no driver, yet the open went through";
    } catch (const DriverUnavailable& e) {
        std::string message = e.what();
        // What failed, with the system's reason, then what to do.
        EXPECT_TRUE(message.starts_with("The GPIB driver library \"" + library.string() +
                                        "\" could not be loaded: "))
            << message;
        EXPECT_NE(message.find(missing_file_reason()), std::string::npos) << message;
#ifdef _WIN32
        const std::string remedy =
            ". Install the driver of your GPIB board. Through a LAN gateway or a USB adapter, "
            "start \"Orvanel (LAN or USB Adapter)\" in the Start menu, after its Settings entry. "
            "To try the program without a bus, start the simulated copy, \"Orvanel (Simulated "
            "Analyzer)\" in the Start menu or \"Simulated Analyzer\\Orvanel.exe\".";
#else
        const std::string remedy =
            ". Install the driver of your GPIB board (the linux-gpib user library and its "
            "configuration). Through a LAN gateway or a USB adapter: orvanel-bridge. To try the "
            "program without a bus: orvanel-simulated.";
#endif
        EXPECT_TRUE(message.ends_with(remedy)) << message;
        EXPECT_EQ(message.find(". ."), std::string::npos) << message;
    }
    EXPECT_EQ(ud, 5);

    std::filesystem::create_directories(library.parent_path());
    std::filesystem::copy_file(stand_in_library(), library);
    open_analyzer(ud);
    EXPECT_EQ(bus.calls(), with_registration({open_call()}));
}

TEST(Loader, MissingFunctionIsNamedAndTheOthersStillWork) {
    SimBus bus("time = \"virtual\"\n", stand_in_variant("no-ibwrt"));
    int16_t ud = open_analyzer();
    try {
        gpib_write(ud, u"IP");
        FAIL() << "no ibwrt, yet the write went through";
    } catch (const DriverUnavailable& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("has no function \"ibwrt\""), std::string::npos) << message;
    }
    gpib_offline(ud, 0);
    EXPECT_EQ(bus.calls(), with_registration({open_call(), offline_call(ud)}));
}
