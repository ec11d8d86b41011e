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
# shellcheck source=tests/harness/x_session.lib.sh
source "$(dirname "$0")/../harness/x_session.lib.sh"
# shellcheck source=tests/e2e/every_input.lib.sh
source "$(dirname "$0")/every_input.lib.sh"
trap 'stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The window and its desktop entry name each other: the window's class is the entry's
# StartupWMClass (the desktop file's name, which the window also gives, a desktop reads only on
# Wayland). And the window carries the program's icon, in the sizes of the icon file.
check_ties_to_the_launcher() {
    local entry wm_class class sizes
    entry="$(dirname "$0")/../../packaging/org.example.Orvanel.desktop"
    wm_class=$(xprop -id "$window" WM_CLASS)
    class=$(sed -n 's/^StartupWMClass=//p' "$entry")
    [ -n "$class" ] || fail "the desktop entry names no StartupWMClass"
    case $wm_class in
    *", \"$class\"") ;;
    *) fail "the window's class is not the desktop entry's StartupWMClass \"$class\": $wm_class" ;;
    esac
    # Per size: the width, the height, then as many pixels; the sizes listed, and how many
    # pixels are not fully transparent.
    sizes=$(xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | sed 's/^[^=]*= *//' |
        tr -d ' ' | tr ',' '\n' | awk '
            NF == 0 { next }
            left == 0 { w = $1; getline; h = $1; left = w * h; sizes = sizes w "x" h " "; next }
            { left--; if ($1 + 0 >= 16777216) seen++ }
            END { printf "%s%d", sizes, seen }')
    case $sizes in
    *16x16*32x32*48x48*) [ "${sizes##* }" -gt 1000 ] || fail "the window's icon is blank: $sizes" ;;
    *) fail "the window carries not the program's icon (16, 32 and 48 pixels): ${sizes:-none}" ;;
    esac
}

copy_log() { timeout 5 xclip -o -selection clipboard >"$1" 2>/dev/null; }

need_tools Xvfb openbox xdotool xclip xprop nm
start_x_session
start_program "$program" "$stand_in"
[ ! -e "$trace" ] || fail "the driver was touched before any button was pressed"
check_ties_to_the_launcher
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
