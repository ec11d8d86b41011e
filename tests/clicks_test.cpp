// What a click does: the buttons' handlers and the close held during an operation.
#include "measure/clicks.h"
#include "tests/support/fake_window.h"
#include "tests/support/sim_bus.h"
#include "ui/form.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace testing_support;

// Both front-ends pair the n-th button they make with the n-th entry: the form's buttons in tab
// order must be the table's, and each must run its own operation.
TEST(Clicks, EachButtonOfTheFormRunsItsOwnOperation) {
    const struct {
        const char* control;
        std::u16string heading;
    } cases[] = {{"Command1", u"Instrument Preset"},
                 {"Command2", u"Spurious\r\n\r\n"},
                 {"Command3", u"Harmonics\r\n\r\n"},
                 {"Command4", u"Spurious: Fixed Frequency Mode\r\n\r\n"}};
    std::size_t next_button = 0;
    for (const form::Control& c : form::controls) {
        if (c.kind != form::Kind::push_button)
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_LT(next_button, button_count);
        const Button& button = buttons[next_button];
        EXPECT_EQ(std::string_view(button.control), c.name);
        EXPECT_EQ(std::string_view(cases[next_button].control), c.name);
        SimBus bus(scenario({{"*STB?", {"128"}}, {"SPURI?", {"0"}}, {"HARM?", {"0"}}}));
        FakeWindow window;
        CloseRule rule;
        EXPECT_FALSE(rule.click(window, button));
        EXPECT_EQ(window.log.substr(0, cases[next_button].heading.size()),
                  cases[next_button].heading);
        ++next_button;
    }
    EXPECT_EQ(next_button, button_count);
}

// A close asked for during a status wait is held, a click then is ignored, and the click that
// started the operation tells the window to close once both offline steps are done.
TEST(Clicks, ACloseDuringAnOperationIsHeldUntilItEnds) {
    SimBus bus(scenario({{"*STB?", {"0", "128", "128", "128"}}, {"SPURI?", {"0"}}}));
    FakeWindow window;
    CloseRule rule;
    std::vector<bool> allowed;
    std::vector<bool> nested_close;
    window.on_events = [&] {
        allowed.push_back(rule.may_close());
        nested_close.push_back(rule.click(window, buttons[2]));
    };
    EXPECT_TRUE(rule.click(window, buttons[1]));
    EXPECT_EQ(allowed, std::vector<bool>(4, false));
    EXPECT_EQ(nested_close, std::vector<bool>(4, false));
    const std::vector<std::string> calls = bus.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], offline_call(1));
    EXPECT_EQ(calls.back(), offline_call(0));
    EXPECT_EQ(window.log, u"Spurious\r\n\r\n" + line("0"));

    // Once it has closed, nothing is held over: the next click leaves the window open, and with
    // no operation running a close goes through at once.
    window.on_events = nullptr;
    bus.restart_driver(scenario({{"*STB?", {"128"}}, {"SPURI?", {"0"}}}));
    EXPECT_FALSE(rule.click(window, buttons[1]));
    EXPECT_TRUE(rule.may_close());
    EXPECT_FALSE(rule.click(window, buttons[0]));
}
