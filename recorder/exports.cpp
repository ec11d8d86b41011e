// The driver functions the program calls, exported under the platform driver's names, each one
// passed to the recorder.
#include "driver_kit/exports.h"
#include "recorder/recorder.h"

#include <memory>
#include <mutex>

namespace {

#ifdef RECORDER_WITH_REGISTRATION
constexpr bool passes_registration = true;
#else
constexpr bool passes_registration = false;
#endif

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<recorder::Recorder>& slot() {
    static std::unique_ptr<recorder::Recorder> r;
    return r;
}

// Made at the first driver call, so the environment of that moment counts. The lock covers the
// making only: the real driver's calls run as they would without the recorder.
recorder::Recorder& instance() {
    std::lock_guard<std::mutex> lock(slot_mutex());
    auto& r = slot();
    if (!r)
        r = std::make_unique<recorder::Recorder>(passes_registration);
    return *r;
}

} // namespace

extern "C" {

int GPIB_DRIVER_CALL ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    return instance().ibdev(board, pad, sad, tmo, eot, eos);
}

int GPIB_DRIVER_CALL ibwrt(int ud, const void* data, long count) {
    return instance().ibwrt(ud, data, count);
}

int GPIB_DRIVER_CALL ibrd(int ud, void* data, long count) {
    return instance().ibrd(ud, data, count);
}

int GPIB_DRIVER_CALL ibonl(int ud, int v) { return instance().ibonl(ud, v); }

#ifdef RECORDER_WITH_REGISTRATION
int GPIB_DRIVER_CALL RegisterGpibGlobalsForThread(int* status, int* error, int* count,
                                                  int* count_long) {
    return instance().register_globals(status, error, count, count_long);
}

int GPIB_DRIVER_CALL UnregisterGpibGlobalsForThread() { return instance().unregister_globals(); }
#endif

// Not a driver function: lets a test start the driver behind afresh, then the recorder itself
// with the environment of now (new settings, a new trace).
GPIB_DRIVER_EXPORT void GPIB_DRIVER_CALL gpib_sim_reload() {
    std::lock_guard<std::mutex> lock(slot_mutex());
    if (slot())
        slot()->reload_driver();
    slot().reset();
}
}
