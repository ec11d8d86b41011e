// The driver functions the program calls, exported under the platform driver's names.
#include "driver_kit/exports.h"
#include "sim/stand_in.h"

#include <memory>

namespace {

std::unique_ptr<sim::StandIn>& slot() {
    static std::unique_ptr<sim::StandIn> s;
    return s;
}

// Made at the first driver call, so the environment of that moment counts.
sim::StandIn& stand_in() {
    auto& s = slot();
    if (!s)
        s = std::make_unique<sim::StandIn>();
    return *s;
}

} // namespace

extern "C" {

int GPIB_DRIVER_CALL ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    return stand_in().ibdev(board, pad, sad, tmo, eot, eos);
}

#ifndef SIM_WITHOUT_IBWRT
int GPIB_DRIVER_CALL ibwrt(int ud, const void* data, long count) {
    return stand_in().ibwrt(ud, data, count);
}
#endif

#ifndef SIM_WITHOUT_IBRD
int GPIB_DRIVER_CALL ibrd(int ud, void* data, long count) {
    return stand_in().ibrd(ud, data, count);
}
#endif

#ifndef SIM_WITHOUT_IBONL
int GPIB_DRIVER_CALL ibonl(int ud, int v) { return stand_in().ibonl(ud, v); }
#endif

#ifndef SIM_WITHOUT_REGISTRATION
int GPIB_DRIVER_CALL RegisterGpibGlobalsForThread(int* status, int* error, int* count,
                                                  int* count_long) {
    return stand_in().register_globals(status, error, count, count_long);
}

int GPIB_DRIVER_CALL UnregisterGpibGlobalsForThread() { return stand_in().unregister_globals(); }
#endif

// Not a driver function: lets a test start the simulator afresh with the environment of now.
GPIB_DRIVER_EXPORT void GPIB_DRIVER_CALL gpib_sim_reload() { slot().reset(); }
}
