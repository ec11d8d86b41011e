#!/usr/bin/env bash
# The Windows program under wine, in an X server of its own, on the stand-in Gpib-32.dll with a
# scenario that the stand-in cannot use. The first click shows the stand-in's own message box,
# once, with the reason also on the error output; a click on the window while it shows does
# nothing; Enter closes it, and the window stays and takes further clicks, which end as with no
# analyzer at the address. Whatever fails, wine and everything else it started are stopped.
#
# usage: windows_sim_faults.sh ORVANEL_EXE GPIB_32_DLL WINE_PREFIX
set -euo pipefail

program=$1
stand_in=$2
prefix=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-wine-faults-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/wine_session.lib.sh
source "$here/../harness/wine_session.lib.sh"
trap 'stop_wine; stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

need_tools Xvfb openbox xdotool
folder="$work/Simulated Analyzer"
mkdir -p "$folder" "$work/elsewhere"
cp "$program" "$stand_in" "$folder/"
scenario="$work/bad.toml"
printf 'time = "virtual"\nreplys = {}\n' >"$scenario"

start_x_session
start_wine "$prefix"
rm -f "$trace"
(
  unset ORVANEL_FAULTS
  GPIB_SIM_SCENARIO=$(windows_path "$scenario")
  GPIB_SIM_TRACE=$(windows_path "$trace")
  export GPIB_SIM_SCENARIO GPIB_SIM_TRACE
  cd "$work/elsewhere"
  exec wine "$folder/${program##*/}"
) >"$work/program.log" 2>&1 &
program_pid=$!
started+=("$program_pid")
await_window
main_window=$window

boxes() { xdotool search --onlyvisible --name '^Simulated analyzer$' 2>/dev/null || true; }
box_shows() { box=$(boxes | head -n 1) && [ -n "$box" ]; }
no_box() { [ -z "$(boxes)" ]; }
said() { grep -qF "$1" "$work/program.log"; }

click Command1
wait_until 20 "the stand-in's message box showing" box_shows
[ "$(boxes | wc -l)" -eq 1 ] || fail "more than one message box: $(boxes)"
wait_until 10 "the reason on the error output" said "bad.toml:2: unknown key 'replys'"
# A click while the box shows starts no second connection.
click Command1
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
key Return
wait_until 10 "the message box closing" no_box
operation_done
window=$main_window
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
click Command1
operation_done
sleep 1
no_box || fail "the message box showed again"
opens=$(trace_field --only ibdev function "$trace" | wc -l)
[ "$opens" -eq 2 ] || fail "$opens connections for two clicks"
# Every write and read ended as with nobody there.
rules=$(trace_field --only ibwrt,ibrd function,rule "$trace")
others=$(grep -v $'\tswitched off$' <<<"$rules" || true)
[ -z "$others" ] || fail "calls that reached an analyzer: $others"
grep -q '^ibwrt' <<<"$rules" || fail "no write in the trace"
close_window
[ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"
echo "windows_sim_faults: one message box, the window usable after it, the analyzer switched off"
