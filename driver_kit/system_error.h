// The operating system's own words for an error code, for messages.
#pragma once

#include <string>

namespace driver_kit {

#ifdef _WIN32
// The text Windows has for the code (GetLastError, WSAGetLastError), or "error N".
std::string windows_error_text(unsigned long code);
#endif

} // namespace driver_kit
