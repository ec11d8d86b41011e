#!/usr/bin/env bash
# The Windows program under wine, in an X server of its own, on the stand-in Gpib-32.dll in the
# program's own folder and the analyzer model in real time: the same input as the Linux
# end-to-end test, the same bus traffic, and the log's whole text with CR LF line breaks as the
# window's copy puts it on the Windows clipboard. Wine forces that one difference: it hands the
# copy to the X selection with LF alone, so a Windows program of the tests reads the clipboard.
# Whatever fails, wine and everything else it started are stopped.
#
# usage: windows_window.sh ORVANEL_EXE GPIB_32_DLL CLIPBOARD_TEXT_EXE WINE_PREFIX
set -euo pipefail

program=$1
stand_in=$2
clipboard_program=$3
prefix=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-wine-e2e-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/wine_session.lib.sh
source "$here/../harness/wine_session.lib.sh"
# shellcheck source=tests/e2e/every_input.lib.sh
source "$here/every_input.lib.sh"
trap 'stop_wine; stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

need_tools Xvfb openbox xdotool
# As installed: the stand-in beside a copy of the program, in a folder of its own.
folder="$work/Simulated Analyzer"
mkdir -p "$folder"
cp "$program" "$stand_in" "$folder/"
start_x_session
start_wine "$prefix"
start_windows_program "$folder/${program##*/}"
[ ! -e "$trace" ] || fail "the driver was touched before any button was pressed"
drive_every_input
close_window
[ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"
check_bus_and_log $'\r\n' registered
check_answers_believable
echo "PASS: ${#operations[@]} connections on the bus and the whole log as expected, under wine"
