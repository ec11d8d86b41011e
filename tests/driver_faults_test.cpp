// A driver that fails, at the click handlers: each operation runs to its end on whatever the
// driver gives, both offline steps follow, and a missing library or function is shown once.
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "measure/measure.h"
#include "tests/support/commands.h"
#include "tests/support/fake_window.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace testing_support;

namespace {

using Click = void (*)(WindowPort&);

const std::u16string preset_log = u"Instrument Preset  ------------->>> End of Preset\r\n\r\n";

Calls preset_bus(int ud) { return writes(ud, {"RFC RFC1", "IP"}); }

std::u16string fix_log(const std::string& level) {
    std::u16string log = u"Spurious: Fixed Frequency Mode\r\n\r\n";
    for (int i = 0; i < 8; ++i)
        log += line(level);
    return log;
}

// The path of a driver that is not there (yet).
std::string missing_library(const SimBus& bus) {
    return (bus.folder() / "later" / "libgpib.so.0").string();
}

struct Fault {
    const char* name;
    std::string scenario;
    // The driver to load; empty for the stand-in.
    std::function<std::string(const SimBus&)> library;
    std::vector<Click> clicks;
    // Run between the first and the second click.
    std::function<void(const SimBus&)> between;
    Calls calls;
    std::u16string log;
    std::vector<std::string> errors; // a piece of each message shown, in order
    // A refusal ends the program, with this message from the registration, after `calls`.
    std::string ends_with;
};

const std::string virtual_time = "time = \"virtual\"\n";
const QueryReplies harmonics_answers = {{"HARM?", {"2", "H1 2000MZ", "H2 4000MZ"}}};

// A click on the stand-in that runs to its end without a message.
Fault on_stand_in(const char* name, std::string scenario, Click click, Calls calls,
                  std::u16string log) {
    return {name,    std::move(scenario), nullptr,        {click},
            nullptr, std::move(calls),    std::move(log), {},
            ""};
}

Fault on_driver(const char* name, std::string (*library)(), Click click, Calls calls,
                std::u16string log, std::vector<std::string> errors) {
    return {name,           virtual_time,      [library](const SimBus&) { return library(); },
            {click},        nullptr,           std::move(calls),
            std::move(log), std::move(errors), ""};
}

Fault variant(const char* name, const char* folder, Click click, Calls calls, std::u16string log,
              std::vector<std::string> errors) {
    return {name,
            virtual_time,
            [folder](const SimBus&) { return stand_in_variant(folder); },
            {click},
            nullptr,
            std::move(calls),
            std::move(log),
            std::move(errors),
            ""};
}

// The stand-in with the registration pair, whose results the scenario gives.
std::string with_registration(const SimBus&) { return stand_in_with_registration(); }

Fault refusal(const char* name, int result, Calls calls, const char* message) {
    return {name,
            virtual_time + "register = [" + std::to_string(result) + "]\n",
            with_registration,
            {Command2_Click},
            nullptr,
            std::move(calls),
            u"",
            {},
            message};
}

std::vector<Fault> faults() {
    const std::u16string harmonics_blank = u"Harmonics\r\n\r\n" + line("");
    return {
        // Nobody answers on descriptor -1; the operation still runs and goes offline.
        on_stand_in("ibdev gives -1", scenario(harmonics_answers, "ibdev = -1\n"), Command3_Click,
                    connection(harmonics_bus(-1, {""}), -1), harmonics_blank),
        on_stand_in("ibwrt fails", scenario({{"MFL?", {"-10"}}}, "[faults]\nibwrt = \"error\"\n"),
                    Command4_Click, connection(fixed_frequency_bus(1, {})), fix_log("")),
        on_stand_in("ibrd fails", scenario(harmonics_answers, "[faults]\nibrd = \"error\"\n"),
                    Command3_Click, connection(harmonics_bus(1, {""})), harmonics_blank),
        on_stand_in("ibonl fails", virtual_time + "[faults]\nibonl = \"error\"\n", Command1_Click,
                    connection(preset_bus(1)), preset_log),
        on_stand_in("ibrd delivers fewer bytes than asked",
                    scenario(harmonics_answers, "[faults]\nread_limit = 4\n"), Command3_Click,
                    connection(harmonics_bus(1, {"2", "H1 2", "000M"})),
                    u"Harmonics\r\n\r\n" + line("2") + line("H1 2") + line("000M")),
        on_stand_in("ibrd delivers nothing",
                    scenario(harmonics_answers, "[faults]\nread_limit = 0\n"), Command3_Click,
                    connection(harmonics_bus(1, {""})), harmonics_blank),
        {"library missing",
         virtual_time,
         missing_library,
         {Command2_Click, Command3_Click},
         nullptr,
         {},
         u"",
         {"could not be loaded", "could not be loaded"},
         ""},
        {"library appears between two clicks",
         virtual_time,
         missing_library,
         {Command1_Click, Command1_Click},
         [](const SimBus& bus) {
             std::filesystem::create_directories(bus.folder() / "later");
             std::filesystem::copy_file(stand_in_library(), missing_library(bus));
         },
         connection(preset_bus(1)),
         preset_log,
         {"could not be loaded"},
         ""},
        variant("ibwrt missing", "no-ibwrt", Command1_Click, connection({}), u"Instrument Preset",
                {"has no function \"ibwrt\""}),
        variant("ibrd missing", "no-ibrd", Command3_Click, connection(writes(1, harmonics_setup)),
                u"Harmonics\r\n\r\n", {"has no function \"ibrd\""}),
        variant("ibrd missing, preset reads nothing", "no-ibrd", Command1_Click,
                connection(preset_bus(1)), preset_log, {}),
        // The device stays online: the user must hear of it, once for both offline steps.
        variant("ibonl missing", "no-ibonl", Command1_Click,
                [] {
                    Calls calls = registration();
                    append(calls, {open_call(), write_call(1, "RFC RFC1"), write_call(1, "IP")});
                    return calls;
                }(),
                preset_log, {"has no function \"ibonl\""}),
#ifdef _WIN32
        // The Windows driver must register the thread: without the pair nothing reaches it.
        on_driver("no registration pair", stand_in_without_registration, Command1_Click, {}, u"",
                  {"has no function \"RegisterGpibGlobalsForThread\""}),
#else
        // A Linux driver without the pair keeps its status per thread itself.
        on_driver("no registration pair", stand_in_without_registration, Command1_Click,
                  {open_call(), write_call(1, "RFC RFC1"), write_call(1, "IP"), offline_call(1),
                   offline_call(0)},
                  preset_log, {}),
#endif
        {"registered before",
         virtual_time + "register = [1, 0]\n",
         with_registration,
         {Command1_Click},
         nullptr,
         {"RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread",
          "RegisterGpibGlobalsForThread", open_call(), write_call(1, "RFC RFC1"),
          write_call(1, "IP"), offline_call(1), offline_call(0)},
         preset_log,
         {},
         ""},
        refusal("registration: not multi-threaded", 2,
                {"RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread"},
                "Operating System is not multi-threaded. Quitting the Program!"),
        refusal("registration: unable", 3,
                {"RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread"},
                "Unable to register GPIB thread globals. Quitting the Program!"),
        refusal("registration: unknown", 7, {"RegisterGpibGlobalsForThread"},
                "Unknown Error for Registering GPIB Globals!!! Quitting the Program!"),
    };
}

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class DriverFaults : public testing::TestWithParam<Fault> {};

void run_clicks(const Fault& f, const SimBus& bus, FakeWindow& window) {
    for (std::size_t i = 0; i < f.clicks.size(); ++i) {
        if (i == 1 && f.between)
            f.between(bus);
        f.clicks[i](window);
    }
}

} // namespace

TEST_P(DriverFaults, OperationEndsInFullAndEveryMissingPieceIsShown) {
    const Fault& f = GetParam();
    SimBus bus(f.scenario);
    if (f.library)
        gpib::use_library(f.library(bus));
    FakeWindow window;

    if (!f.ends_with.empty()) {
        auto run = [&] {
            set_registration_reporter([](const std::string& message) {
                std::fprintf(stderr, "shown: %s\n", message.c_str());
            });
            run_clicks(f, bus, window);
            std::fprintf(stderr, "the operation went on\n");
            std::exit(0);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(1), "shown: " + f.ends_with);
        EXPECT_EQ(bus.calls(), f.calls);
        return;
    }

    run_clicks(f, bus, window);
    EXPECT_EQ(bus.calls(), f.calls);
    EXPECT_EQ(utf8(window.log), utf8(f.log));
    ASSERT_EQ(window.errors.size(), f.errors.size());
    for (std::size_t i = 0; i < f.errors.size(); ++i)
        EXPECT_NE(window.errors[i].find(f.errors[i]), std::string::npos) << window.errors[i];
    EXPECT_FALSE(connection_running());
}

INSTANTIATE_TEST_SUITE_P(EveryFault, DriverFaults, testing::ValuesIn(faults()),
                         [](const auto& info) { return identifier(info.param.name); });
