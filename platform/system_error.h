// The operating system's own words for what went wrong, for the messages a person reads.
#pragma once

#include <string>

namespace platform {

#ifdef _WIN32
using ErrorCode = unsigned long; // GetLastError(), WSAGetLastError(), getaddrinfo()'s result
#else
using ErrorCode = int; // an errno value
#endif

// In UTF-8, without the full stop and line end that Windows puts after it, so that it reads
// inside a sentence: "Access is denied". A code the system has no words for is "error N".
std::string error_text(ErrorCode code);

// The same for the calling thread's last error: GetLastError() on Windows, errno on Linux. Call
// it straight after the call that failed, before anything else can change that error.
std::string last_error_text();

} // namespace platform
