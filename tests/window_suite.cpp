// The window's behaviour on either front-end, through its toolkit's adapter: the tab order,
// where a result goes in, undo, the preset's pause, a click and a close during a wait, and the
// error box of a missing driver.
#include "measure/measure.h"
#include "tests/support/commands.h"
#include "tests/support/sim_bus.h"
#include "tests/support/window_under_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace testing_support;

namespace {

class WindowSuite : public testing::Test {
protected:
    SimBus bus;
    std::unique_ptr<WindowUnderTest> window = make_window();
};

const std::string preset_log = "Instrument Preset  ------------->>> End of Preset\r\n\r\n";

} // namespace

TEST_F(WindowSuite, TabAndShiftTabWalkTheTabOrder) {
    EXPECT_EQ(window->focused(), "Command1");
    for (const char* next : {"txtRslt", "Command2", "Command3", "Command4", "Command1"}) {
        window->press(Key::tab);
        EXPECT_EQ(window->focused(), next) << "Tab to " << next;
    }
    for (const char* next : {"Command4", "Command3", "Command2", "txtRslt", "Command1"}) {
        window->press(Key::shift_tab);
        EXPECT_EQ(window->focused(), next) << "Shift+Tab to " << next;
    }
}

TEST_F(WindowSuite, AppendGoesInAtTheCaretOverTheSelectionAndKeepsTheFocus) {
    window->port().append_result(u"first");
    window->port().append_result(u" second\r\n");
    EXPECT_EQ(window->log_text(), "first second\r\n");
    EXPECT_EQ(window->focused(), "Command1");

    // Typed text is the log's like any other.
    window->focus("txtRslt");
    window->type("typed");
    EXPECT_EQ(window->log_text(), "first second\r\ntyped");

    // Caret in the middle: the text goes in there and the rest moves on behind it.
    window->select(5, 5);
    window->port().append_result(u"[at caret]");
    EXPECT_EQ(window->log_text(), "first[at caret] second\r\ntyped");
    EXPECT_EQ(window->selection(), (std::pair<int, int>{15, 15}));

    // A selection is replaced, and the focus stays in the log.
    window->select(0, 5);
    window->port().append_result(u"FIRST");
    EXPECT_EQ(window->log_text(), "FIRST[at caret] second\r\ntyped");
    EXPECT_EQ(window->selection(), (std::pair<int, int>{5, 5}));
    EXPECT_EQ(window->focused(), "txtRslt");
}

// Ctrl+Z after a result must not take the result out of the log; the user's own typing after
// it is theirs to undo.
TEST_F(WindowSuite, UndoNeverTakesOutAResult) {
    window->focus("txtRslt");
    window->type("typed");
    window->port().append_result(u" result");
    window->press(Key::undo);
    EXPECT_EQ(window->log_text(), "typed result");
    // The caret stays behind the result, so the next one goes in there too.
    EXPECT_EQ(window->selection(), (std::pair<int, int>{12, 12}));
    window->type("!");
    EXPECT_EQ(window->log_text(), "typed result!");
    window->press(Key::undo);
    EXPECT_EQ(window->log_text(), "typed result");
}

// The preset through its button, twice: each click a connection of its own, the pause between
// "IP" and the offline steps, and no window event handled during it: an event queued before the
// click runs only once the preset, offline steps included, has ended.
TEST_F(WindowSuite, PresetClicksThroughTheStandInAndItsPauseHandlesNoEvents) {
    bool ran = false;
    bool ran_during_preset = false;
    window->post([&] {
        ran = true;
        ran_during_preset = connection_running();
    });
    window->click("Command1");
    EXPECT_FALSE(ran);
    window->handle_events();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(ran_during_preset);
    window->click("Command1");
    EXPECT_EQ(window->log_text(), preset_log + preset_log);

    const std::vector<TraceCall> trace = bus.trace();
    Calls calls;
    for (const TraceCall& call : trace)
        calls.push_back(describe(call));
    Calls expected = connection(writes(1, {"RFC RFC1", "IP"}));
    append(expected, {open_call(), write_call(2, "RFC RFC1"), write_call(2, "IP"), offline_call(2),
                      offline_call(0)});
    ASSERT_EQ(calls, expected);
    for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
        if (trace[i].function == "ibwrt" && trace[i].data == "IP") {
            EXPECT_GE(trace[i + 1].time_ms - trace[i].time_ms, 1500.0);
        }
    }
}

// Space or Enter clicks the focused button, once, and no other; Escape does nothing anywhere;
// Enter in the log breaks the line there; no button is a default button that Enter would click.
TEST_F(WindowSuite, KeysClickOnlyTheFocusedButton) {
    const struct {
        const char* focus;
        Key key;
        const char* heading;   // of the operation clicked; nullptr: none
        const char* log_after; // for the log: "a", the key, "b"
    } cases[] = {
        {"Command3", Key::space, "Harmonics\r\n", nullptr},
        {"Command4", Key::enter, "Spurious: Fixed Frequency Mode\r\n", nullptr},
        {"Command3", Key::keypad_enter, "Harmonics\r\n", nullptr},
        {"Command3", Key::escape, nullptr, nullptr},
        {"Command1", Key::escape, nullptr, nullptr},
        {"txtRslt", Key::enter, nullptr, "a\r\nb"},
        {"txtRslt", Key::keypad_enter, nullptr, "a\r\nb"},
        {"txtRslt", Key::escape, nullptr, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " key " + std::to_string(static_cast<int>(c.key)));
        SimBus fresh;
        window->clear_log();
        window->focus(c.focus);
        const bool in_log = c.log_after != nullptr;
        if (in_log)
            window->type("a");
        window->press(c.key);
        if (in_log)
            window->type("b");
        ASSERT_TRUE(window->is_open());
        EXPECT_EQ(window->focused(), c.focus);
        const std::string log = window->log_text();
        if (c.heading) {
            EXPECT_EQ(log.substr(0, std::strlen(c.heading)), c.heading);
        } else {
            EXPECT_EQ(log, in_log ? c.log_after : "");
        }
        const Calls calls = fresh.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), open_call()), c.heading ? 1 : 0);
    }
}

// A click and a close that come while a status wait handles events: the click starts nothing,
// the close waits until the operation has sent both offline steps, then the window goes.
TEST_F(WindowSuite, ClickAndCloseDuringAWaitAreHeldOffUntilTheOperationEnds) {
    SimBus waiting(scenario({{"*STB?", {"0", "0", "0", "128", "128", "128"}}, {"SPURI?", {"0"}}}));
    bool open_during_wait = false;
    std::string log_during_wait;
    window->post([&] {
        window->click("Command3");
        window->request_close();
        open_during_wait = window->is_open();
        log_during_wait = window->log_text();
    });
    window->click("Command2");
    EXPECT_TRUE(open_during_wait);
    EXPECT_EQ(log_during_wait, "Spurious\r\n\r\n");
    EXPECT_FALSE(window->is_open());

    // One connection alone: the click during the first wait started nothing.
    Calls waits = operation_wait(1, {"0", "0", "0", "128"});
    append(waits, operation_wait(1, {"128"}));
    append(waits, operation_wait(1, {"128"}));
    EXPECT_EQ(waiting.calls(), connection(spurious_table_bus(1, waits, {"0"})));
}

// Both driver faults a person can meet: a box with the error icon, one OK button and the
// caption "Orvanel", owned by the window; the window stays and the log gets nothing more.
TEST(WindowSuiteBoxes, DriverFaultsAreShownInAnErrorBoxOwnedByTheWindow) {
    const std::string nowhere = in_build_dir("no-driver-here/" + stand_in_name());
    const struct {
        const char* name;
        std::string library;
        std::string message_starts_with;
        std::string log; // what the operation had logged when the fault stopped it
    } cases[] = {
        {"library", nowhere,
         "The GPIB driver library \"" + nowhere + "\" could not be loaded: ", ""},
        {"function", stand_in_variant("no-ibwrt"),
         "The GPIB driver library \"" + stand_in_variant("no-ibwrt") +
             "\" has no function \"ibwrt\": ",
         "Instrument Preset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus("time = \"virtual\"\n", c.library);
        std::unique_ptr<WindowUnderTest> window = make_window();
        window->click("Command1");
        const std::vector<ShownBox> boxes = window->boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Orvanel");
        EXPECT_EQ(boxes[0].text.substr(0, c.message_starts_with.size()), c.message_starts_with);
        EXPECT_TRUE(boxes[0].error_icon);
        EXPECT_TRUE(boxes[0].only_ok);
        EXPECT_TRUE(boxes[0].owned);
        EXPECT_TRUE(window->is_open());
        EXPECT_EQ(window->log_text(), c.log);
    }
}
