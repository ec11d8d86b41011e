// A front-end's real window on a virtual clock, for either toolkit's Form1.
#pragma once

#include <functional>

namespace testing_support {

// The preset's pause and the waits' polls take no real time, so that thousands of clicks fit
// into a test run. Everything else is Form1's own, and so is the event processing of each poll,
// where `on_wait` throws in what arrives during a wait.
template <typename Form> class VirtualTimeForm : public Form {
public:
    void pause_ms(int ms) override { m_now_ms += ms; }
    double clock_seconds() override { return static_cast<double>(m_now_ms) / 1000.0; }
    void process_events() override {
        if (on_wait)
            on_wait();
        Form::process_events();
    }

    std::function<void()> on_wait;

private:
    long long m_now_ms = 0;
};

} // namespace testing_support
