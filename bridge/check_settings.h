// orvanel-bridge-check --settings-only: the launcher's check of the bridge's settings before it
// starts the program.
#pragma once

namespace bridge {

// Nothing printed and status 0 when the bridge finds a settings file it can use with a board 0
// in it; otherwise one paragraph on what is wrong and what to do, and status 1. It only reads
// the file: nothing is connected.
int check_settings_only();

} // namespace bridge
