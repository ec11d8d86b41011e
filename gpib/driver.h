// The driver library, loaded at the first bus call, each function looked up at its first use.
#pragma once

#include "platform/library.h"

#include <string>

#ifdef _WIN32
#define GPIB_CALL __stdcall
#else
#define GPIB_CALL
#endif

namespace gpib {

using ibdev_fn = int(GPIB_CALL*)(int, int, int, int, int, int);
using ibwrt_fn = int(GPIB_CALL*)(int, const void*, long);
using ibrd_fn = int(GPIB_CALL*)(int, void*, long);
using ibonl_fn = int(GPIB_CALL*)(int, int);
using register_fn = int(GPIB_CALL*)(int*, int*, int*, int*);
using unregister_fn = int(GPIB_CALL*)();

// The platform driver's file name: "libgpib.so.0" or "Gpib-32.dll".
const char* default_library_name();
// The sentence after "could not be loaded": what a person can do without a driver.
const char* missing_driver_remedy();
// Whether a driver may lack the thread-registration pair (a Linux driver keeps its status per
// thread itself).
bool registration_is_optional();

class Driver {
public:
    explicit Driver(std::string library) : m_library(std::move(library)) {}
    ~Driver() { unload(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Each throws DriverUnavailable when the library or the function cannot be found; a failed
    // look-up is not remembered, so the next call tries again.
    ibdev_fn ibdev() { return lookup<ibdev_fn>(m_ibdev, "ibdev"); }
    ibwrt_fn ibwrt() { return lookup<ibwrt_fn>(m_ibwrt, "ibwrt"); }
    ibrd_fn ibrd() { return lookup<ibrd_fn>(m_ibrd, "ibrd"); }
    ibonl_fn ibonl() { return lookup<ibonl_fn>(m_ibonl, "ibonl"); }
    unregister_fn unregister_globals() {
        return lookup<unregister_fn>(m_unregister, "UnregisterGpibGlobalsForThread");
    }
    // nullptr when the driver has no registration and registration_is_optional().
    register_fn register_globals();

    void unload();

private:
    template <class F> F lookup(void*& slot, const char* name) {
        if (!slot)
            slot = find(name, true);
        return reinterpret_cast<F>(slot);
    }
    void load();
    void* find(const char* name, bool required);

    std::string m_library;
    platform::Library m_loaded;
    void* m_ibdev = nullptr;
    void* m_ibwrt = nullptr;
    void* m_ibrd = nullptr;
    void* m_ibonl = nullptr;
    void* m_register = nullptr;
    void* m_unregister = nullptr;
};

// The one driver of the program.
Driver& driver();

// The four words handed to the driver at registration, in the order it takes them. They stay at
// these addresses for the whole run; nothing in the program reads them.
struct ThreadGlobals {
    int status = 0;
    int error = 0;
    int count = 0;
    int count_long = 0;
};
// For tests: the words themselves, whose addresses the driver must be handed.
const ThreadGlobals& thread_globals();

// For tests: load another library through the same loader, and start again as a new run would
// (library unloaded, registration not done).
void use_library(const std::string& library);

} // namespace gpib
