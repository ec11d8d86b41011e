// The bare clients the bridge is held against: for each kind of connection, the same round
// trips with the same bytes as the bridge makes them, written as plainly as they can be.
#pragma once

#include "bench/support/lan.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

class BareClient {
public:
    virtual ~BareClient() = default;
    // One write of the query and one read of up to `count` bytes of its answer; returns the
    // bytes the program would get (what the bridge hands over from the same answer). Throws
    // with the reason on a failure or after 10 s without an answer.
    virtual std::string trip(const std::string& query, long count) = 0;
};

// Connects to the fake of that connection (its ready line), and sets up what the bridge's
// ibdev sets up: the VXI-11 link, the adapter's settings.
std::unique_ptr<BareClient> bare_client(const Connection& c, const std::vector<std::string>& ready);

} // namespace bench
