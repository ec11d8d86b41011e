#!/usr/bin/env bash
# The built program in an X server of its own, on the stand-in driver and the analyzer model in
# real time, driven only by input events: each button by keyboard and by mouse, the whole tab
# order, typing in the log, a caret and a selection in the log, the window's close command.
# Checks every connection's bus traffic in the trace, and the log's whole text as a person
# copies it out. Whatever fails, everything it started is stopped.
#
# usage: window.sh PROGRAM STAND_IN_FOLDER
set -euo pipefail

program=$1
stand_in=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-e2e-XXXXXX")
# shellcheck source=tests/e2e/x_session.sh
source "$(dirname "$0")/x_session.sh"
# shellcheck source=tests/e2e/every_input.sh
source "$(dirname "$0")/every_input.sh"
trap 'stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

copy_log() { timeout 5 xclip -o -selection clipboard >"$1" 2>/dev/null; }

need_tools Xvfb openbox xdotool xclip nm
start_x_session
start_program "$program" "$stand_in"
[ ! -e "$trace" ] || fail "the driver was touched before any button was pressed"
drive_every_input
close_window
[ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"
# A driver with the thread registration pair is registered with before the first open.
registered=
if nm -D --defined-only "$stand_in/libgpib.so.0" | grep -qw RegisterGpibGlobalsForThread; then
    registered=registered
fi
check_bus_and_log $'\n' "$registered"
check_answers_believable
echo "PASS: ${#operations[@]} connections on the bus and the whole log as expected"
