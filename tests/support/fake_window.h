// A window for the procedures: a captured log and a clock that only pauses move.
#pragma once

#include "measure/status_wait.h"
#include "measure/window_port.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

class FakeWindow : public WindowPort {
public:
    // The clock starts at `start_seconds`; every pause moves it on by exactly its length.
    explicit FakeWindow(double start_seconds = 0) : m_start(start_seconds) {}

    void append_result(const std::u16string& text) override { log += text; }
    void process_events() override {
        ++event_rounds;
        if (on_events)
            on_events();
    }
    void pause_ms(int ms) override {
        pauses.push_back(ms);
        m_elapsed_ms += ms;
    }
    double clock_seconds() override { return m_start + m_elapsed_ms / 1000.0; }
    void show_error(const std::string& message) override { errors.push_back(message); }

    int64_t elapsed_ms() const { return m_elapsed_ms; }

    std::u16string log;
    std::vector<int> pauses;
    std::vector<std::string> errors;
    int event_rounds = 0;
    std::function<void()> on_events;

private:
    double m_start;
    int64_t m_elapsed_ms = 0;
};

// The log as UTF-8, for readable failures.
std::string utf8(const std::u16string& text);

} // namespace testing_support

// A wait's outcome by name in a failure's message; found beside the type, outside the namespace.
void PrintTo(WaitOutcome outcome, std::ostream* out);
