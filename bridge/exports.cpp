// The driver functions the program calls, exported under the platform driver's names, over the
// bridge's back end.
#include "driver_kit/exports.h"
#include "bridge/backend.h"

namespace {

driver_kit::Frame& frame() {
    static driver_kit::Frame f("Orvanel bridge", bridge::bridge_setup);
    return f;
}

} // namespace

extern "C" {

int GPIB_DRIVER_CALL ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    return frame().ibdev(board, pad, sad, tmo, eot, eos);
}

int GPIB_DRIVER_CALL ibwrt(int ud, const void* data, long count) {
    return frame().ibwrt(ud, data, count);
}

int GPIB_DRIVER_CALL ibrd(int ud, void* data, long count) { return frame().ibrd(ud, data, count); }

int GPIB_DRIVER_CALL ibonl(int ud, int v) { return frame().ibonl(ud, v); }

#ifdef _WIN32
int GPIB_DRIVER_CALL RegisterGpibGlobalsForThread(int* status, int* error, int* count,
                                                  int* count_long) {
    return frame().register_thread(status, error, count, count_long);
}

int GPIB_DRIVER_CALL UnregisterGpibGlobalsForThread() { return frame().unregister_thread(); }
#endif
}
