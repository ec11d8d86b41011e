// Bytes as a terminal may show them: whatever an instrument answered or a settings file holds,
// printable ASCII as it is and every other byte as a C escape, so that no byte of theirs can move
// the cursor, change colours or retitle the window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bridge {

// Every byte: printable ASCII as is, \n, \r, \\ and \xNN for the rest.
std::string shown(std::string_view bytes);

// A text named in a message, between `mark`s: at most `limit` bytes of it shown, and when it is
// longer, how long it is.
std::string excerpt(std::string_view text, char mark = '"', std::size_t limit = 80);

} // namespace bridge
