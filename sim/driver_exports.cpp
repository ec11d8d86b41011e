// The driver functions the program calls, exported under the platform driver's names.
#include "driver_kit/exports.h"
#include "driver_kit/status.h"
#include "sim/fault_report.h"
#include "sim/simulator.h"

#include <memory>

namespace {

std::unique_ptr<sim::Simulator>& slot() {
    static std::unique_ptr<sim::Simulator> s;
    return s;
}

// Made at the first driver call, so the environment of that moment counts. Its faults show
// once, outside the lock and after it is in place: a call made while they show finds the
// simulator there, switched off, and shows nothing again.
sim::Simulator& simulator() {
    auto& s = slot();
    if (!s) {
        s = std::make_unique<sim::Simulator>();
        sim::show_faults(s->faults());
    }
    return *s;
}

template <class F> int locked(F f) {
    sim::Simulator& s = simulator();
    std::lock_guard<std::mutex> lock(s.mutex());
    return f(s);
}

} // namespace

extern "C" {

int GPIB_DRIVER_CALL ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    return locked([&](sim::Simulator& s) { return s.ibdev(board, pad, sad, tmo, eot, eos); });
}

#ifndef SIM_WITHOUT_IBWRT
int GPIB_DRIVER_CALL ibwrt(int ud, const void* data, long count) {
    return locked([&](sim::Simulator& s) { return s.ibwrt(ud, data, count); });
}
#endif

#ifndef SIM_WITHOUT_IBRD
int GPIB_DRIVER_CALL ibrd(int ud, void* data, long count) {
    return locked([&](sim::Simulator& s) { return s.ibrd(ud, data, count); });
}
#endif

#ifndef SIM_WITHOUT_IBONL
int GPIB_DRIVER_CALL ibonl(int ud, int v) {
    return locked([&](sim::Simulator& s) { return s.ibonl(ud, v); });
}
#endif

#ifndef SIM_WITHOUT_REGISTRATION
int GPIB_DRIVER_CALL RegisterGpibGlobalsForThread(int* status, int* error, int* count,
                                                  int* count_long) {
    return locked(
        [&](sim::Simulator& s) { return s.register_globals(status, error, count, count_long); });
}

int GPIB_DRIVER_CALL UnregisterGpibGlobalsForThread() {
    return locked([&](sim::Simulator& s) { return s.unregister_globals(); });
}
#endif

// Not a driver function: lets a test start the simulator afresh with the environment of now.
GPIB_DRIVER_EXPORT void GPIB_DRIVER_CALL gpib_sim_reload() { slot().reset(); }
}
