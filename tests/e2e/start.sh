#!/usr/bin/env bash
# How the built program starts: without a display it says so in one line and ends with status 1,
# as scripts/run.sh does before it builds anything; in an X server of its own, the toolkit's
# options on the command line (caption, geometry, style sheet, platform) change nothing, while
# the environment's scaling still applies.
#
# usage: start.sh PROGRAM STAND_IN_FOLDER
set -euo pipefail

program=$1
stand_in=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-start-XXXXXX")
# shellcheck source=tests/harness/x_session.lib.sh
source "$(dirname "$0")/../harness/x_session.lib.sh"
trap 'stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# One line on standard error that tells what to do, nothing on standard output, status 1 (an
# abort would be 134, with a core dump). Without X: "ssh -X" first, and VNC only on loopback
# through a tunnel, never the toolkit's own VNC server, which listens on every interface.
x_hints=('log in with "ssh -X"' '"Xvnc -localhost"' 'SSH tunnel ("ssh -L")'
    'not QT_QPA_PLATFORM=vnc, which cannot be bound to loopback')
expect_hint() {
    local what=$1 status=$2 out=$3 err=$4
    shift 4
    [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1; it said: $(cat "$err")"
    [ ! -s "$out" ] || fail "$what: wrote to standard output: $(cat "$out")"
    [ "$(wc -l <"$err")" -eq 1 ] || fail "$what: not one line:"$'\n'"$(cat "$err")"
    [ $# -gt 0 ] || set -- "${x_hints[@]}"
    local hint
    for hint in "$@"; do
        grep -qF -- "$hint" "$err" || fail "$what: no word of \"$hint\": $(cat "$err")"
    done
    case $(cat "$err") in *"on port 5900"* | *"run with QT_QPA_PLATFORM=vnc"*)
        fail "$what: recommends the toolkit's VNC server: $(cat "$err")" ;;
    esac
}

# Ends the program; closing the window is the other end-to-end test's matter.
stop_program() {
    local pid=$program_pid
    program_pid=
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# --- no display at all: nothing names a window system
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
status=0
no_display "$program" >"$work/out" 2>"$work/err" || status=$?
expect_hint "the program with no display" "$status" "$work/out" "$work/err"
grep -qF 'DISPLAY is not set' "$work/err" || fail "the program does not say what is missing: $(cat "$work/err")"
cp "$work/err" "$work/program-line"

# --- a Wayland session without X, and without the toolkit's Wayland plugin (none is installed
# here, and no compositor answers): the plugin or XWayland, not "ssh -X"
status=0
env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=orvanel-none XDG_RUNTIME_DIR="$work" \
    "$program" >"$work/out" 2>"$work/err" || status=$?
expect_hint "the program in a Wayland session without X" "$status" "$work/out" "$work/err" \
    'WAYLAND_DISPLAY=orvanel-none' "the toolkit's Wayland plugin: install qt" \
    'and run with QT_QPA_PLATFORM=wayland, or start XWayland'
! grep -qF 'ssh -X' "$work/err" || fail "the program tells a Wayland session to use \"ssh -X\": $(cat "$work/err")"

# --- a display that nobody serves
free=$((700 + $$ % 200))
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done
status=0
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$free" XAUTHORITY=/nonexistent \
    "$program" >"$work/out" 2>"$work/err" || status=$?
expect_hint "the program on an unserved display" "$status" "$work/out" "$work/err"
grep -qF "DISPLAY=:$free" "$work/err" || fail "the program does not name the display: $(cat "$work/err")"

# --- scripts/run.sh: the same before it installs or builds anything. A copy of it in a tree whose
# set-up and build scripts only leave a mark.
mkdir -p "$work/tree/scripts"
cp "$source_dir/scripts/run.sh" "$work/tree/scripts/"
for step in setup build; do
    printf '#!/bin/sh\ntouch "%s/%s-ran"\n' "$work" "$step" >"$work/tree/scripts/$step.sh"
    chmod +x "$work/tree/scripts/$step.sh"
done
status=0
no_display bash "$work/tree/scripts/run.sh" >"$work/out" 2>"$work/err" || status=$?
expect_hint "scripts/run.sh with no display" "$status" "$work/out" "$work/err"
if [ -e "$work/setup-ran" ] || [ -e "$work/build-ran" ]; then
    fail "scripts/run.sh installed or built before it told of the missing display"
fi
[ "$(sed 's/^[^:]*: //' "$work/err")" = "$(sed 's/^[^:]*: //' "$work/program-line")" ] ||
    fail "scripts/run.sh and the program say different things:"$'\n'"$(cat "$work/err" "$work/program-line")"

# --- the toolkit's own options: none applies. A caption, a place and size, a style sheet that
# paints every widget red, and a platform without any window: the window shows where and as it
# shows with no argument at all.
need_tools Xvfb openbox xdotool xwininfo import
start_x_session
# The client area's place and size on the screen.
placement() {
    xwininfo -id "$window" | sed -n 's/.*Absolute upper-left \([XY]\): *\(-*[0-9]*\)/\1=\2/p; s/.*\(Width\|Height\): *\([0-9]*\)/\1=\2/p' | tr '\n' ' '
}
start_program "$program" "$stand_in"
plain=$(placement)
stop_program
case $plain in *"Width=591 Height=355"*) ;; *) fail "with no argument the window stands at $plain" ;; esac

printf 'QWidget { background-color: #ff0000; }\n' >"$work/red.qss"
start_program "$program" "$stand_in" -title Foo -qwindowgeometry 300x200+333+222 \
    -stylesheet "$work/red.qss" -platform offscreen
[ "$(placement)" = "$plain" ] || fail "with the toolkit's options the window stands at $(placement), not at $plain"
[ -z "$(xdotool search --name '^Foo$' 2>/dev/null)" ] || fail "a window is captioned Foo"
# The window's own background between the first two buttons.
pixel=$(import -window "$window" -crop 1x1+138+24 -depth 8 txt:- | sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p')
[ -n "$pixel" ] || fail "no picture of the window"
[ "$pixel" != FF0000 ] || fail "the style sheet named on the command line was read"
stop_program

# --- the environment's scaling: the window one and a half times its size
export QT_SCALE_FACTOR=1.5
start_program "$program" "$stand_in"
unset QT_SCALE_FACTOR
case $(placement) in
*"Width=886 "* | *"Width=887 "*) ;;
*) fail "QT_SCALE_FACTOR=1.5: the window stands at $(placement), not 886 wide" ;;
esac
stop_program

echo "PASS: the hint without a display, no option of the toolkit applied, the scaling applied"
