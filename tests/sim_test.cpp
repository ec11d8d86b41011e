// The stand-in's scenario files: what a test writes is what the simulator does, or it says why not.
#include "sim/driver_api.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

TEST(Scenario, ReadsEveryKey) {
    sim::Scenario s = sim::parse_scenario("time = \"virtual\"\n"
                                          "register = [1, 0]\n"
                                          "ibdev = 0x12345\n"
                                          "[faults]\n"
                                          "ibrd = \"error\"\n"
                                          "read_limit = 3\n"
                                          "[replies]\n"
                                          "\"SPURI?\" = [\"3\\r\\n\", \"\\u00FF\\u0000\"]\n"
                                          "[delays]\n"
                                          "\"MFL?\" = 250\n"
                                          "[model]\n"
                                          "enabled = false\n"
                                          "seed = 42\n"
                                          "terminator = \"crlf\"\n"
                                          "sweep_ms = 300\n",
                                          "s.toml");
    EXPECT_EQ(s.time, sim::TimeMode::virtual_time);
    EXPECT_EQ(s.register_results, (std::vector<int>{1, 0}));
    EXPECT_EQ(s.ibdev_result, 0x12345);
    EXPECT_TRUE(s.fail_ibrd);
    EXPECT_FALSE(s.fail_ibwrt || s.fail_ibonl);
    EXPECT_EQ(s.read_limit, 3);
    ASSERT_EQ(s.replies.count("SPURI?"), 1u);
    EXPECT_EQ(s.replies["SPURI?"], (std::deque<std::string>{"3\r\n", std::string("\xFF\0", 2)}));
    EXPECT_EQ(s.delays_ms, (std::map<std::string, long>{{"MFL?", 250}}));
    EXPECT_FALSE(s.model.enabled);
    EXPECT_EQ(s.model.seed, 42u);
    EXPECT_EQ(s.model.terminator, "\r\n");
    EXPECT_EQ(s.model.sweep_us, 300000);
}

TEST(Scenario, DefaultsAreTheRealisticAnalyzerInRealTime) {
    sim::Scenario s = sim::parse_scenario("[model]\nterminator = \"lf\"\n", "s.toml");
    EXPECT_EQ(s.time, sim::TimeMode::real);
    EXPECT_TRUE(s.model.enabled);
    EXPECT_EQ(s.model.seed, 1u);
    EXPECT_EQ(s.model.terminator, "\n");
    EXPECT_EQ(s.model.sweep_us, 200000);
    EXPECT_TRUE(s.replies.empty());
    EXPECT_EQ(sim::parse_scenario("[model]\nterminator = \"none\"\n", "s.toml").model.terminator,
              "");
}

TEST(Scenario, RejectsWhatItCannotUseNamingFileLineAndKey) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"time = \"virtual\"\nreplys = {}\n", "bad.toml:2: unknown key 'replys'"},
        {"\n\ntime = \"later\"\n", "bad.toml:3: key 'time' must be \"real\" or \"virtual\""},
        {"ibdev = \"one\"\n", "bad.toml:1: key 'ibdev' must be an integer"},
        {"register = 1\n", "bad.toml:1: key 'register' must be an array of integers"},
        {"register = [1, \"x\"]\n", "bad.toml:1: key 'register' must be an integer"},
        {"[replies]\n\"HARM?\" = [3]\n", "bad.toml:2: key 'replies.\"HARM?\"' must hold strings"},
        {"[replies]\n\"HARM?\" = [\"\\u20AC\"]\n",
         "bad.toml:2: reply of 'HARM?' holds a character above U+00FF"},
        {"time = \n", "bad.toml:1: "},
        {"[faults]\nibwrt = true\n", "bad.toml:2: key 'faults.ibwrt' must be \"error\""},
        {"[faults]\n\nibrdd = \"error\"\n", "bad.toml:3: unknown key 'faults.ibrdd'"},
        {"[model]\nseeds = 3\n", "bad.toml:2: unknown key 'model.seeds'"},
        {"[model]\nenabled = 1\n", "bad.toml:2: key 'model.enabled' must be true or false"},
        {"[model]\nseed = -1\n", "bad.toml:2: key 'model.seed' must not be negative"},
        {"[model]\nseed = 1.5\n", "bad.toml:2: key 'model.seed' must be an integer"},
        {"[model]\nterminator = \"cr\"\n",
         "bad.toml:2: key 'model.terminator' must be \"none\", \"crlf\" or \"lf\""},
        {"[model]\nsweep_ms = \"fast\"\n", "bad.toml:2: key 'model.sweep_ms' must be an integer"},
        {"model = true\n", "bad.toml:1: key 'model' must be a table"},
        {"[delays]\n\"MFL?\" = -5\n", "bad.toml:2: key 'delays.\"MFL?\"' must not be negative"},
        {"[delays]\n\"MFL?\" = \"soon\"\n", "bad.toml:2: key 'delays.\"MFL?\"' must be an integer"},
        {"ibdev = 5000000000\n", "bad.toml:1: key 'ibdev' is out of range"},
        {"[settings]\ncentre = 1e9\n", "bad.toml:2: unknown key 'settings.centre'"},
        {"[settings]\ncentre_hz = \"1GZ\"\n",
         "bad.toml:2: key 'settings.centre_hz' must be a number"},
        {"[settings]\ncentre_hz = -1\n", "bad.toml:2: key 'settings.centre_hz' is out of range"},
        {"[settings]\nscale_db = 0\n", "bad.toml:2: key 'settings.scale_db' is out of range"},
        {"[settings]\nharmonic_count = 11\n",
         "bad.toml:2: key 'settings.harmonic_count' is out of range"},
        {"[settings]\nharmonic_count = 2.5\n",
         "bad.toml:2: key 'settings.harmonic_count' must be a whole number"},
        {"[settings]\nfundamental_hz = 0\n",
         "bad.toml:2: key 'settings.fundamental_hz' is out of range"},
        {"[settings]\nharmonics = \"ON\"\n",
         "bad.toml:2: key 'settings.harmonics' must be true or false"},
        {"[settings]\ndetector = \"PEAK\"\n",
         "bad.toml:2: key 'settings.detector' must be one of \"POS\", \"NEG\", \"SMP\", \"NRM\""},
        {"settings = 3\n", "bad.toml:1: key 'settings' must be a table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            sim::parse_scenario(c.text, "bad.toml");
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// The analyzer as it is found, from the same table its commands go through; unnamed settings
// keep their preset values.
TEST(Scenario, SettingsSetTheAnalyzerAsItIsFound) {
    sim::Scenario s = sim::parse_scenario("[settings]\n"
                                          "centre_hz = 2e9\n"
                                          "offset_on = true\n"
                                          "offset_db = -1.5\n"
                                          "detector = \"SMP\"\n"
                                          "spurious_table = 2\n"
                                          "harmonic_count = 3\n",
                                          "s.toml");
    const sim::Settings& found = s.model.power_on;
    const sim::Settings preset = sim::preset_settings();
    EXPECT_EQ(found.centre_hz, 2e9);
    EXPECT_TRUE(found.offset_on);
    EXPECT_EQ(found.offset_db, -1.5);
    EXPECT_EQ(found.detector, "SMP");
    EXPECT_EQ(found.table, 2);
    EXPECT_EQ(found.harmonics, 3);
    EXPECT_EQ(found.span_hz, preset.span_hz);
    EXPECT_EQ(found.scale_db, preset.scale_db);
    EXPECT_EQ(found.harmonics_on, preset.harmonics_on);
}

TEST(Scenario, MissingFileIsNamed) {
    try {
        sim::load_scenario("/nonexistent/scenario.toml");
        ADD_FAILURE() << "accepted";
    } catch (const sim::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), "/nonexistent/scenario.toml: cannot be read");
    }
}

// Every scenario the stand-in's README shows is one the simulator takes as it stands.
TEST(Scenario, TheDocumentedExamplesAreValid) {
    std::ifstream in(std::string(ORVANEL_SOURCE_DIR) + "/sim/README.md");
    ASSERT_TRUE(in) << "sim/README.md not found";
    std::string line, block;
    bool inside = false;
    int blocks = 0;
    while (std::getline(in, line)) {
        if (!inside && line == "```toml") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            ++blocks;
            SCOPED_TRACE(block);
            EXPECT_NO_THROW(sim::parse_scenario(block, "README.md"));
        } else if (inside) {
            block += line + "\n";
        }
    }
    EXPECT_GE(blocks, 3);
}

// A refused call says why in the trace and in the error word: an argument the function cannot
// take, or a descriptor nobody opened.
TEST(Simulator, RefusalsAreNamedAsWhatTheyAre) {
    using namespace gpib_driver;
    char buffer[16] = "";
    const struct {
        const char* call;
        std::function<int(sim::Simulator&, int ud)> run;
        int error;
        const char* rule;
    } cases[] = {
        {"ibwrt without bytes", [](sim::Simulator& s, int ud) { return s.ibwrt(ud, nullptr, 3); },
         EARG, "bad argument"},
        {"ibwrt of a negative count",
         [](sim::Simulator& s, int ud) { return s.ibwrt(ud, "IP", -1); }, EARG, "bad argument"},
        {"ibwrt to nobody", [](sim::Simulator& s, int ud) { return s.ibwrt(ud + 9, "IP", 2); },
         EDVR, "no device"},
        {"ibrd without a buffer", [](sim::Simulator& s, int ud) { return s.ibrd(ud, nullptr, 10); },
         EARG, "bad argument"},
        {"ibrd of a negative count",
         [&buffer](sim::Simulator& s, int ud) { return s.ibrd(ud, buffer, -1); }, EARG,
         "bad argument"},
        {"ibrd from nobody",
         [&buffer](sim::Simulator& s, int ud) { return s.ibrd(ud + 9, buffer, 10); }, EDVR,
         "no device"},
        {"ibonl of nobody", [](sim::Simulator& s, int ud) { return s.ibonl(ud + 9, 0); }, EDVR,
         "no device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        testing_support::SimBus bus;
        sim::Simulator simulator;
        int status = 0, error = -1, count = 0, count_long = 0;
        simulator.register_globals(&status, &error, &count, &count_long);
        const int ud = simulator.ibdev(0, 8, 0, 13, 1, 0);
        EXPECT_EQ(c.run(simulator, ud), ERR);
        EXPECT_EQ(status, ERR);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(bus.trace().back().rule, c.rule);
    }
}
