// A file that a driver of ours appends its lines to: the failure log, one line for every call that
// fails, and the stand-in's trace, one line a call. Only a regular file is taken, opened without
// waiting and never through a link at its last component: a FIFO would hold the first call until
// someone reads it, and a path planted as a link to another file would have the driver append to
// that file.
#pragma once

#include <cstdio>
#include <string>

namespace driver_kit {

// The file at `path` opened for appending (created when missing, never truncated), or null with
// the reason in `why`, in words for the person who set the path.
std::FILE* open_appended(const std::string& path, std::string& why);

} // namespace driver_kit
