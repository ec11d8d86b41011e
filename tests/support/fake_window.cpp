/*
 * Turns UTF-16 text and wait outcomes into readable text for test failure messages.
 */
#include "tests/support/fake_window.h"

namespace testing_support {

std::string utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Lead byte takes the top bits, the next the low six: U+00B5 becomes C2 B5.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace testing_support

void PrintTo(WaitOutcome outcome, std::ostream* out) {
    // Indexed by the enumerator's value, so the order here must follow the enum's; values past the
    // end print as unknown.
    static const char* const names[] = {"event", "error", "timed_out"};
    const auto value = static_cast<std::size_t>(outcome);
    *out << (value < std::size(names) ? names[value] : "unknown outcome");
}
