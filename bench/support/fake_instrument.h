// A fake instrument of the tests (orvanel-fake-instrument) run by a benchmark: started with its
// options and ready once it has printed its first line, as the tests start it (its ready() the
// line split at blanks: the port, the core channel's and then the port mapper's for the VXI-11
// kinds, or the pseudo-terminal's path), stopped when this goes.
#pragma once

#include "tests/harness/ready_process.h"

namespace bench {

using FakeInstrument = harness::ReadyProcess;

} // namespace bench
