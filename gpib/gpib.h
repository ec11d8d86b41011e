// The access layer: the program's only road to the GPIB driver library.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// Opens a device; the low 16 bits of the driver's descriptor land in `ud`.
void gpib_open(int16_t board, int16_t pad, int16_t sad, int16_t tmo, int16_t eot, int16_t eos,
               int16_t& ud);
// Sends the characters of `text`, nothing added.
void gpib_write(int16_t ud, const std::u16string& text);
// Reads at most text.size() bytes over the start of `text`; the rest keeps its characters.
void gpib_read(int16_t ud, std::u16string& text);
// Takes a device (or, with descriptor 0, board 0) online (1) or offline (0).
void gpib_offline(int16_t ud, int16_t online);

// The driver library, or one of its functions, cannot be found. The message names which and
// says why, in words a person can act on.
class DriverUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shows a failed thread registration to the user and returns once the user has seen it; the
// layer then ends the program. The layer has no window of its own, so the program installs one.
using RegistrationReporter = std::function<void(const std::string& message)>;
void set_registration_reporter(RegistrationReporter reporter);
