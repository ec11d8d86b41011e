#!/usr/bin/env bash
# The simulated launcher's check of the stand-in's settings: good settings start the program
# without a word and leave the trace file as it is; settings the stand-in cannot use are named
# on the error output, in a window where that is no terminal (and not on one), and the program
# starts all the same, also when no dialog tool can show anything.
#
# usage: launcher.sh STAND_IN_FOLDER
set -euo pipefail

stand_in=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-launcher-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "launcher.sh: $*" >&2
  exit 1
}

# The launcher as the package installs it, on the build tree's stand-in and on a program that
# only notes that it started; a dialog tool that notes what it was given to show, and fails
# (as without a display) when asked to.
mkdir "$work/bin" "$work/tools"
cat >"$work/bin/program" <<'SCRIPT'
#!/bin/sh
echo started >>"$LAUNCH_LOG"
SCRIPT
cat >"$work/tools/xmessage" <<'SCRIPT'
#!/bin/sh
{ echo "xmessage $*"; cat; } >>"$LAUNCH_LOG"
exit "${XMESSAGE_STATUS:-0}"
SCRIPT
sed -e "s|@ORVANEL_STAND_IN_INSTALL_DIR@|$stand_in|" \
  -e "s|@ORVANEL_PROGRAM_INSTALL_PATH@|$work/bin/program|" \
  -e "s|@ORVANEL_LAUNCHER_LIBRARY@|$source_dir/packaging/launcher.lib.sh|" \
  "$source_dir/packaging/orvanel-simulated.in" >"$work/bin/orvanel-simulated"
chmod +x "$work/bin/program" "$work/tools/xmessage" "$work/bin/orvanel-simulated"

good="$work/good.toml"
bad="$work/bad.toml"
printf 'time = "virtual"\n' >"$good"
printf 'time = "virtual"\nreplys = {}\n' >"$bad"
trace="$work/trace.tsv"
no_folder="$work/none/trace.tsv"
scenario_fault="$bad:2: unknown key 'replys'"
trace_fault="$no_folder: the trace file cannot be written: No such file or directory"

# run NAME SCENARIO TRACE HOW: HOW is "desktop" (the error output a file), "terminal" (a
# pseudo-terminal) or "no dialog" (a desktop where the dialog tool cannot show anything).
run() {
  local name=$1 scenario=$2 trace_file=$3 how=$4
  export LAUNCH_LOG="$work/$name.log"
  : >"$LAUNCH_LOG"
  local status=0
  local -a environment=(PATH="$work/tools:/usr/bin:/bin" LAUNCH_LOG="$LAUNCH_LOG"
    GPIB_SIM_SCENARIO="$scenario" GPIB_SIM_TRACE="$trace_file")
  [ "$how" = "no dialog" ] && environment+=(XMESSAGE_STATUS=1)
  if [ "$how" = terminal ]; then
    env "${environment[@]}" script -qec "$work/bin/orvanel-simulated" /dev/null \
      >"$work/$name.err" 2>&1 </dev/null || status=$?
  else
    env "${environment[@]}" "$work/bin/orvanel-simulated" >"$work/$name.out" \
      2>"$work/$name.err" </dev/null || status=$?
  fi
  [ "$status" -eq 0 ] || fail "$name: status $status: $(cat "$work/$name.err")"
  [ "$(tail -n 1 "$LAUNCH_LOG")" = started ] || fail "$name: the program did not start last:
$(cat "$LAUNCH_LOG")"
}

# Good settings: no word, no window, and the trace that the check only tried is kept.
printf 'an earlier run\n' >"$trace"
run good "$good" "$trace" desktop
[ "$(cat "$LAUNCH_LOG")" = started ] || fail "good: $(cat "$LAUNCH_LOG")"
[ ! -s "$work/good.err" ] || fail "good: said $(cat "$work/good.err")"
[ "$(cat "$trace")" = "an earlier run" ] || fail "good: the trace file changed"

# A scenario fault from a desktop: the window shows it, and so does the error output.
run desktop "$bad" "$trace" desktop
grep -qxF "xmessage -title Simulated analyzer -center -buttons OK:0 -default OK -file -" \
  "$LAUNCH_LOG" || fail "desktop: no window: $(cat "$LAUNCH_LOG")"
# The window's text is wrapped at blanks; joined again, it holds the reason.
tr -d '\n' <"$LAUNCH_LOG" | grep -qF "$scenario_fault" || fail "desktop: the window lacks the reason"
grep -qF "$scenario_fault" "$work/desktop.err" || fail "desktop: not on the error output"

# On a terminal the reason is there, and no window opens; both faults are named.
run terminal "$bad" "$no_folder" terminal
[ "$(cat "$LAUNCH_LOG")" = started ] || fail "terminal: a window opened: $(cat "$LAUNCH_LOG")"
for reason in "$scenario_fault" "$trace_fault"; do
  grep -qF "$reason" "$work/terminal.err" || fail "terminal: no \"$reason\": $(cat "$work/terminal.err")"
done

# No dialog tool can show it: the error output holds it, and the program starts.
run no-dialog "$good" "$no_folder" "no dialog"
grep -qF "$trace_fault" "$work/no-dialog.err" || fail "no dialog: not on the error output"
echo "launcher: good settings, a desktop, a terminal and no dialog tool: as expected"
