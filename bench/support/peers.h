// The clients a user would pick instead of the bridge, as peers in the bridge's benchmarks: liblxi
// (VXI-11, and raw sockets), called in this process, and pyvisa-py (VXI-11 INSTR and SOCKET), in a
// Python process of its own that times its own trips. Both make the same round trips with the same
// bytes as the bridge over the same fake.
#pragma once

#include "bench/support/bare_clients.h"
#include "bench/support/lan.h"
#include "bench/support/worker.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

// How a "++" adapter's data line and "++read eoi" go out over a raw socket: in one write, or in two
// as the bridge writes them. Kinds other than the adapter over TCP have one way.
enum class Writes { one, two };

// Whether the peer can reach this kind of connection at all (neither speaks to a serial port).
bool lxi_speaks(const Connection& c);
bool pyvisa_speaks(const Connection& c);

class LxiPeer : public BareClient {
public:
    // TCP_NODELAY on the connections liblxi made for this peer (it has no setting for it).
    virtual bool nodelay() const = 0;
};

// liblxi over the fake of that connection; the VXI-11 kinds need the fake's port mapper at 111
// (liblxi asks no other port). Throws with the reason where it cannot connect.
std::unique_ptr<LxiPeer> lxi_client(const Connection& c, const std::vector<std::string>& ready,
                                    Writes writes);

// pyvisa-py, started over the fake of that connection (bench/peers/pyvisa_peer.py).
class PyvisaPeer {
public:
    PyvisaPeer(const Connection& c, const std::vector<std::string>& ready, Writes writes);

    // TCP_NODELAY on its connection, as it reported it.
    bool nodelay() const { return m_nodelay; }
    // `trips` round trips of `query`, each read with `count`: the seconds they took, timed in the
    // Python process; `answer` receives the first answer. Throws with the reason on a failure.
    double block(int trips, long count, const std::string& query, std::string& answer);
    struct Loop {
        int trips = 0;
        double seconds = 0;
        double trip_us = 0; // the median trip after the pause
    };
    // The status wait's loop for `seconds`: a 10 ms pause (Python's time.sleep), then a trip.
    Loop loop(double seconds, long count, const std::string& query);

private:
    Worker m_python;
    bool m_nodelay = false;
};

} // namespace bench
