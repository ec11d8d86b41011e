#!/usr/bin/env bash
# The bridge's launcher: it puts the bridge's folder first on the library path; good settings
# start the program without a word; no settings file, a wrong line or no board 0 are named on
# the error output, with what to do, in a window where that is no terminal (and not on one), and
# the program starts all the same. The check only reads the file: nothing is connected. Then
# the real xmessage in an X server of its own: its window fits the screen, whatever the length of
# the reason, and Enter closes it, after which the program starts.
#
# usage: bridge_launcher.sh BRIDGE_FOLDER (the build tree's, with orvanel-bridge-check in it)
set -euo pipefail

bridge=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-bridge-launcher-XXXXXX")
# shellcheck source=tests/harness/x_session.lib.sh
source "$(dirname "$0")/../harness/x_session.lib.sh"
trap 'stop_started; rm -rf "$work"' EXIT

fail() {
  echo "bridge_launcher.sh: $*" >&2
  exit 1
}
[ -x "$bridge/orvanel-bridge-check" ] || fail "no orvanel-bridge-check in $bridge"
# The system-wide file would be in force where no other is.
[ ! -e /etc/orvanel/bridge.toml ] || fail "this machine has /etc/orvanel/bridge.toml; the test needs none"

# The launcher as the package installs it, on a program that notes that it started and its
# library path; a dialog tool that notes what it was given to show.
mkdir -p "$work/bin" "$work/tools" "$work/home/.config/orvanel"
cat >"$work/bin/program" <<'SCRIPT'
#!/bin/sh
echo "started with $LD_LIBRARY_PATH" >>"$LAUNCH_LOG"
SCRIPT
cat >"$work/tools/xmessage" <<'SCRIPT'
#!/bin/sh
echo "xmessage $*" >>"$LAUNCH_LOG"
cat >"$LAUNCH_LOG.window"
SCRIPT
sed -e "s|@ORVANEL_BRIDGE_INSTALL_DIR@|$bridge|" \
  -e "s|@ORVANEL_BRIDGE_CHECK_INSTALL_PATH@|$bridge/orvanel-bridge-check|" \
  -e "s|@ORVANEL_PROGRAM_INSTALL_PATH@|$work/bin/program|" \
  -e "s|@ORVANEL_LAUNCHER_LIBRARY@|$source_dir/packaging/launcher.lib.sh|" \
  "$source_dir/packaging/orvanel-bridge.in" >"$work/bin/orvanel-bridge"
chmod +x "$work/bin/program" "$work/tools/xmessage" "$work/bin/orvanel-bridge"

user_file="$work/home/.config/orvanel/bridge.toml"
printf '[board.0]\nresource = "TCPIP0::127.0.0.1::5025::SOCKET"\n' >"$work/good.toml"
printf '[board.0]\nresource = "TCPIP0::127.0.0.1::5025::SOKET"\n' >"$work/bad.toml"
printf '[board.1]\nresource = "PROLOGIX::/dev/ttyUSB0"\n' >"$work/no-board-0.toml"

# run NAME SETTINGS HOW: SETTINGS is what ORVANEL_BRIDGE_SETTINGS names (empty: unset); HOW is
# "desktop" (the error output a file) or "terminal" (a pseudo-terminal).
run() {
  local name=$1 settings=$2 how=$3
  export LAUNCH_LOG="$work/$name.log"
  : >"$LAUNCH_LOG"
  local status=0
  local -a environment=(-u XDG_CONFIG_HOME -u ORVANEL_BRIDGE_SETTINGS HOME="$work/home"
    PATH="$work/tools:/usr/bin:/bin" LAUNCH_LOG="$LAUNCH_LOG" LD_LIBRARY_PATH=/earlier)
  [ -z "$settings" ] || environment+=(ORVANEL_BRIDGE_SETTINGS="$settings")
  if [ "$how" = terminal ]; then
    env "${environment[@]}" script -qec "$work/bin/orvanel-bridge" /dev/null \
      >"$work/$name.err" 2>&1 </dev/null || status=$?
  else
    env "${environment[@]}" "$work/bin/orvanel-bridge" >"$work/$name.out" \
      2>"$work/$name.err" </dev/null || status=$?
  fi
  [ "$status" -eq 0 ] || fail "$name: status $status: $(cat "$work/$name.err")"
  [ "$(tail -n 1 "$LAUNCH_LOG")" = "started with $bridge:/earlier" ] ||
    fail "$name: the program did not start last, with the bridge first on the library path:
$(cat "$LAUNCH_LOG")"
}

# expect NAME TEXT...: each text is on the error output and in the window, whose lines are
# wrapped at blanks to fit a screen (joined again, they are the text).
expect() {
  local name=$1 shown
  shift
  grep -qxF "xmessage -title Orvanel (LAN or USB adapter) -center -buttons OK:0 -default OK -file -" \
    "$work/$name.log" || fail "$name: no window: $(cat "$work/$name.log")"
  awk 'length > 64 { exit 1 }' "$work/$name.log.window" ||
    fail "$name: the window's lines are not wrapped: $(cat "$work/$name.log.window")"
  shown=$(tr -d '\n' <"$work/$name.log.window")
  for text in "$@"; do
    grep -qF "$text" <<<"$shown" || fail "$name: the window lacks \"$text\": $shown"
    grep -qF "$text" "$work/$name.err" || fail "$name: the error output lacks \"$text\""
  done
}

# No settings file anywhere: where it was looked for, the sample, and the check tool.
run none "" desktop
expect none "no settings file: looked for $user_file, /etc/orvanel/bridge.toml" \
  "The sample is /" "share/orvanel/bridge.toml" "Then run orvanel-bridge-check"
grep -q '^orvanel-bridge: no settings file' "$work/none.err" || fail "none: the error output does not name the launcher"

# A variable that names no file, a wrong line, no board 0.
run missing "$work/nowhere.toml" desktop
expect missing "ORVANEL_BRIDGE_SETTINGS names $work/nowhere.toml, which is not a file"
run bad "$work/bad.toml" desktop
expect bad "$work/bad.toml:2: resource \"TCPIP0::127.0.0.1::5025::SOKET\""
run no-board-0 "$work/no-board-0.toml" desktop
expect no-board-0 "$work/no-board-0.toml has no [board.0]"

# On a terminal the reason is there, and no window opens.
run terminal "$work/bad.toml" terminal
[ "$(wc -l <"$LAUNCH_LOG")" -eq 1 ] || fail "terminal: a window opened: $(cat "$LAUNCH_LOG")"
grep -qF "$work/bad.toml:2:" "$work/terminal.err" || fail "terminal: no reason: $(cat "$work/terminal.err")"

# Good settings, the user's own file: not a word, no window.
cp "$work/good.toml" "$user_file"
run good "" desktop
[ "$(wc -l <"$LAUNCH_LOG")" -eq 1 ] || fail "good: a window opened: $(cat "$LAUNCH_LOG")"
[ ! -s "$work/good.err" ] || fail "good: said $(cat "$work/good.err")"
# The real window, from a desktop: for no settings file and for a long wrong resource, it is
# narrower than xmessage makes a window whose line does not fit (that line is then cut off), and
# Enter on its OK button lets the program start.
need_tools Xvfb openbox xdotool xwininfo xmessage
start_x_session
window_width() { xwininfo -id "$1" | sed -n 's/.*Width: *//p'; }
find_window_named() {
  found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$found" ]
}
printf '%0500d\n' 0 | xmessage -title too-wide -center -buttons OK:0 -file - >/dev/null 2>&1 &
too_wide=$!
started+=("$too_wide")
wait_until 20 "xmessage's window of a line wider than the screen" find_window_named too-wide
widest=$(window_width "$found")
kill "$too_wide"
long=$work/$(printf 'bench-%.0s' $(seq 12))/bad.toml
mkdir -p "$(dirname "$long")"
printf '[board.0]\nresource = "TCPIP0::192.168.1::gpib0,8::INSTR"\n' >"$long"
rm -f "$user_file"
window_shown() {
  launcher_window=$(xdotool search --onlyvisible --name '^Orvanel \(LAN or USB adapter\)$' 2>/dev/null |
    head -n 1) && [ -n "$launcher_window" ]
}
program_started() { grep -q '^started with ' "$LAUNCH_LOG"; }
for settings in "" "$long"; do
  export LAUNCH_LOG="$work/real.log"
  : >"$LAUNCH_LOG"
  environment=(-u XDG_CONFIG_HOME -u ORVANEL_BRIDGE_SETTINGS HOME="$work/home"
    PATH=/usr/bin:/bin LAUNCH_LOG="$LAUNCH_LOG" LD_LIBRARY_PATH=/earlier)
  [ -z "$settings" ] || environment+=(ORVANEL_BRIDGE_SETTINGS="$settings")
  env "${environment[@]}" "$work/bin/orvanel-bridge" >"$work/real.out" 2>"$work/real.err" </dev/null &
  started+=($!)
  wait_until 20 "the launcher's window (${settings:-no settings})" window_shown
  width=$(window_width "$launcher_window")
  [ "$width" -lt "$widest" ] ||
    fail "the launcher's window (${settings:-no settings}) is $width wide, as wide as xmessage makes one whose line is cut off ($widest)"
  program_started && fail "the program started before the window was closed"
  xdotool windowactivate --sync "$launcher_window" >/dev/null 2>&1 || true
  key Return
  wait_until 20 "the program starting once the window is closed" program_started
done
echo "bridge launcher: no settings, a wrong one, no board 0, a terminal and good settings: as expected; the real window fits the screen and closes by Enter"
