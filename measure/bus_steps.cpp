#include "measure/measure.h"

#include "gpib/gpib.h"

void write_commands(std::span<const char16_t* const> commands) {
    for (const char16_t* command : commands)
        gpib_write(instrument_ud, command);
}

void read_response(std::u16string& buffer, std::size_t length) {
    // Blanks first, so a short answer comes back padded and a failed read leaves a blank buffer.
    buffer.assign(length, u' ');
    gpib_read(instrument_ud, buffer);
}

void read_and_log(WindowPort& window, std::u16string& buffer) {
    read_response(buffer, response_length);
    // Logged whole: trailing blanks and the analyzer's terminators stand as received.
    window.append_result(buffer + u"\r\n");
}
