// One fake instrument process for the bridge's tests, started in the test's own network
// namespace and stopped with the object, and a frame over the bridge for its resource.
#pragma once

#include "bridge/backend.h"
#include "tests/harness/ready_process.h"

#include <string>
#include <vector>

namespace bridge_test {

class FakeInstrument {
public:
    // kind and fault as the fake takes them, and further options of its own (the "++"
    // adapter's modes). Throws when the fake does not get ready.
    FakeInstrument(const std::string& kind, const std::string& fault = "none",
                   const std::string& bus_log = "", const std::vector<std::string>& more = {});

    // The fake's ready line: its port, or its pseudo-terminal's path.
    const std::string& ready() const { return m_process.line(); }
    // The settings file's text for board 0 on this fake.
    std::string settings(double connect_timeout = 2) const;

private:
    std::string m_kind;
    harness::ReadyProcess m_process;
};

// A driver frame over the bridge with these settings, as the driver library makes it.
std::unique_ptr<driver_kit::Frame> bridge_frame(const std::string& settings_text);

} // namespace bridge_test
