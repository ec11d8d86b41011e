// One fake instrument process for the bridge's tests, started in the test's own network
// namespace and stopped with the object, and a frame over the bridge for its resource.
#pragma once

#include "bridge/backend.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace bridge_test {

class FakeInstrument {
public:
    // kind and fault as the fake takes them, and further options of its own (the "++"
    // adapter's modes); `ready` is the fake's first line.
    FakeInstrument(const std::string& kind, const std::string& fault = "none",
                   const std::string& bus_log = "", const std::vector<std::string>& more = {});
    ~FakeInstrument();
    FakeInstrument(const FakeInstrument&) = delete;
    FakeInstrument& operator=(const FakeInstrument&) = delete;

    // The fake's first line: its port, or its pseudo-terminal's path.
    const std::string& ready() const { return m_ready; }
    // The settings file's text for board 0 on this fake.
    std::string settings(double connect_timeout = 2) const;

private:
    std::string m_kind;
    pid_t m_pid = -1;
    std::string m_ready;
};

// A driver frame over the bridge with these settings, as the driver library makes it.
std::unique_ptr<driver_kit::Frame> bridge_frame(const std::string& settings_text);

} // namespace bridge_test
