#include "gpib.h"

#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

// No driver result is examined here apart from ibdev's descriptor and the registration's
// outcome: a failed write, read or offline step shows only through its effect on the bus.

namespace {

// Set once the window's thread is registered with the driver. The program never clears it;
// use_library, which starts a test's new run on another library, does.
bool gpib_globals_registered = false;

gpib::ThreadGlobals gpib_thread_globals;

void report_on_stderr(const std::string& message) {
    std::fprintf(stderr, "Orvanel: %s\n", message.c_str());
}

RegistrationReporter& reporter() {
    static RegistrationReporter r = report_on_stderr;
    return r;
}

std::unique_ptr<gpib::Driver>& driver_slot() {
    static std::unique_ptr<gpib::Driver> d;
    return d;
}

[[noreturn]] void quit(const std::string& message, bool unregister) {
    reporter()(message);
    if (unregister) {
        try {
            gpib::driver().unregister_globals()();
        } catch (const DriverUnavailable&) {
            // The program ends either way.
        }
    }
    std::exit(EXIT_FAILURE);
}

int call_register(gpib::register_fn reg) {
    gpib::ThreadGlobals& g = gpib_thread_globals;
    return reg(&g.status, &g.error, &g.count, &g.count_long);
}

// Registers the calling thread with the driver once per run; a refusal ends the program.
void register_gpib_globals() {
    gpib::Driver& d = gpib::driver();
    gpib::register_fn reg = d.register_globals();
    if (!reg) {
        gpib_globals_registered = true;
        return;
    }
    switch (call_register(reg)) {
    case 0: break;
    case 1:
        // Registered before: start afresh, whatever the second attempt says.
        d.unregister_globals()();
        call_register(reg);
        break;
    case 2: quit("Operating System is not multi-threaded. Quitting the Program!", true);
    case 3: quit("Unable to register GPIB thread globals. Quitting the Program!", true);
    default: quit("Unknown Error for Registering GPIB Globals!!! Quitting the Program!", false);
    }
    gpib_globals_registered = true;
}

void registration_check() {
    if (!gpib_globals_registered)
        register_gpib_globals();
}

// Each character up to U+00FF is one byte; the system itself sends ASCII only.
std::string to_bytes(const std::u16string& text) {
    std::string bytes(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
    return bytes;
}

std::u16string to_text(const std::string& bytes) {
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<unsigned char>(bytes[i]);
    return text;
}

} // namespace

namespace gpib {

Driver& driver() {
    auto& d = driver_slot();
    if (!d)
        d = std::make_unique<Driver>(default_library_name());
    return *d;
}

void use_library(const std::string& library) {
    driver_slot() = std::make_unique<Driver>(library);
    gpib_globals_registered = false;
    gpib_thread_globals = ThreadGlobals{};
}

const ThreadGlobals& thread_globals() { return gpib_thread_globals; }

} // namespace gpib

void set_registration_reporter(RegistrationReporter r) {
    reporter() = r ? std::move(r) : RegistrationReporter(report_on_stderr);
}

void gpib_open(int16_t board, int16_t pad, int16_t sad, int16_t tmo, int16_t eot, int16_t eos,
               int16_t& ud) {
    registration_check();
    int result = gpib::driver().ibdev()(board, pad, sad, tmo, eot, eos);
    // Whatever the driver returns becomes the descriptor: its low 16 bits, signed.
    ud = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(result) & 0xFFFFu));
}

void gpib_write(int16_t ud, const std::u16string& text) {
    registration_check();
    std::string bytes = to_bytes(text);
    gpib::driver().ibwrt()(ud, bytes.data(), static_cast<long>(bytes.size()));
}

void gpib_read(int16_t ud, std::u16string& text) {
    registration_check();
    // The caller's characters stand wherever the driver writes nothing.
    std::string bytes = to_bytes(text);
    gpib::driver().ibrd()(ud, bytes.data(), static_cast<long>(bytes.size()));
    text = to_text(bytes);
}

void gpib_offline(int16_t ud, int16_t online) {
    registration_check();
    gpib::driver().ibonl()(ud, online);
}
