// Loading the driver (platform/ does the system's part), and what the platforms' drivers differ
// in: the file's name, what a person without one can do, whether the registration may be missing.
#include "driver.h"
#include "gpib.h"

#include "platform/wide_text.h"

namespace gpib {

namespace {

// What failed, then what a person can do about it.
std::string missing_library(const std::string& library, const std::string& reason) {
    return "The GPIB driver library \"" + library + "\" could not be loaded: " + reason + ". " +
           missing_driver_remedy();
}

std::string missing_function(const std::string& library, const char* name,
                             const std::string& reason) {
    return "The GPIB driver library \"" + library + "\" has no function \"" + name +
           "\": " + reason;
}

} // namespace

#ifdef _WIN32
const char* default_library_name() { return "Gpib-32.dll"; }
const char* missing_driver_remedy() {
    return "Install the driver of your GPIB board. Through a LAN gateway or a USB adapter, start "
           "\"Orvanel (LAN or USB Adapter)\" in the Start menu, after its Settings entry. To try "
           "the program without a bus, start the simulated copy, \"Orvanel (Simulated "
           "Analyzer)\" in the Start menu or \"Simulated Analyzer\\Orvanel.exe\".";
}
bool registration_is_optional() { return false; }
#else
const char* default_library_name() { return "libgpib.so.0"; }
const char* missing_driver_remedy() {
    return "Install the driver of your GPIB board (the linux-gpib user library and its "
           "configuration). Through a LAN gateway or a USB adapter: orvanel-bridge. To try the "
           "program without a bus: orvanel-simulated.";
}
bool registration_is_optional() { return true; }
#endif

// By name, as the system looks a library up: on Windows only the program's own folder and the
// system folders, never the current directory; on Linux LD_LIBRARY_PATH chooses the driver.
void Driver::load() {
    if (m_loaded.loaded())
        return;
    const std::string reason =
        m_loaded.load(platform::path_from_utf8(m_library), platform::Library::Search::by_name);
    if (!reason.empty())
        throw DriverUnavailable(missing_library(m_library, reason));
}

void* Driver::find(const char* name, bool required) {
    load();
    std::string reason;
    void* f = m_loaded.symbol(name, reason);
    if (!f && required)
        throw DriverUnavailable(missing_function(m_library, name, reason));
    return f;
}

void Driver::unload() {
    m_loaded.unload();
    m_ibdev = m_ibwrt = m_ibrd = m_ibonl = m_register = m_unregister = nullptr;
}

// Null comes back only where registration is optional; register_gpib_globals then counts the
// thread as registered. Elsewhere a missing function throws. A null result isn't remembered, so
// another call would search again.
register_fn Driver::register_globals() {
    if (!m_register)
        m_register = find("RegisterGpibGlobalsForThread", !registration_is_optional());
    return reinterpret_cast<register_fn>(m_register);
}

} // namespace gpib
