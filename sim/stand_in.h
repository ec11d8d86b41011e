// The stand-in: the simulated analyzer behind the call site of the drivers of ours, which checks
// each call's arguments, sets the words, writes the trace (GPIB_SIM_TRACE) and reports what the
// stand-in cannot use. The exported functions, the fake instruments and the tests call it so.
#pragma once

#include "driver_kit/call_site.h"
#include "sim/simulator.h"

#include <string>
#include <vector>

namespace sim {

class StandIn {
public:
    // From the settings of the environment (read_setup).
    StandIn();
    // With a setting it could not use (`setup.faults`), it never ends the process: the analyzer
    // is switched off, as the call site answers then. faults() says why.
    explicit StandIn(Setup setup);

    const std::vector<std::string>& faults() const { return m_faults; }

    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
        return m_site.ibdev(board, pad, sad, tmo, eot, eos);
    }
    int ibwrt(int ud, const void* data, long count) { return m_site.ibwrt(ud, data, count); }
    int ibrd(int ud, void* data, long count) { return m_site.ibrd(ud, data, count); }
    int ibonl(int ud, int v) { return m_site.ibonl(ud, v); }
    int ibtmo(int ud, int code) { return m_site.ibtmo(ud, code); }
    int register_globals(int* status, int* error, int* count, int* count_long) {
        return m_site.register_thread(status, error, count, count_long);
    }
    int unregister_globals() { return m_site.unregister_thread(); }
    // The calling thread's words after its last call.
    static const driver_kit::Words& words() { return driver_kit::CallSite::words(); }
    // Whether a read now would find an answer on its way (Simulator::answer_waiting); never
    // while switched off.
    bool answer_waiting(int ud);

private:
    std::vector<std::string> m_faults;
    driver_kit::CallSite m_site;
};

} // namespace sim
