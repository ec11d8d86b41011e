#!/usr/bin/env bash
# The replay launcher: a named recording, or one picked in zenity's or kdialog's file dialog,
# starts the program on the stand-in with a scenario replaying it, whatever the path holds; a
# cancelled dialog starts nothing; no dialog tool, a missing file and one that is no recording are
# said (in a window where the error output is no terminal) and start nothing. While the program
# runs, each line the stand-in says on the error output is shown in a window too, wrapped, where
# that is no terminal, and the program's status is the launcher's.
#
# usage: replay_launcher.sh STAND_IN_FOLDER
set -euo pipefail

stand_in=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-replay-launcher-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "replay_launcher.sh: $*" >&2
  exit 1
}

# The launcher as the package installs it, on a program that notes its scenario; the tools it
# may use, each run choosing which of the dialog tools are there. A dialog tool prints $PICK
# and ends with $PICK_STATUS, and notes what it was asked to show.
mkdir "$work/bin" "$work/system" "$work/dialogs"
cat >"$work/bin/program" <<'SCRIPT'
#!/bin/sh
{
  echo "started ${LD_LIBRARY_PATH%%:*}"
  cat "$GPIB_SIM_SCENARIO"
  readlink "${GPIB_SIM_SCENARIO%/*}/recording.tsv"
} >>"$LAUNCH_LOG"
# What the stand-in would say while the program runs, and how the program ends.
[ -z "${SAY:-}" ] || printf '%s\n' "$SAY" >&2
exit "${PROGRAM_STATUS:-0}"
SCRIPT
cat >"$work/dialogs/zenity" <<'SCRIPT'
#!/bin/sh
case " $* " in
  *" --file-selection "* | *" --getopenfilename "*) printf '%s\n' "$PICK"; exit "${PICK_STATUS:-0}" ;;
  *) echo "${0##*/} $*" >>"$LAUNCH_LOG" ;;
esac
SCRIPT
cp "$work/dialogs/zenity" "$work/dialogs/kdialog"
sed -e "s|@ORVANEL_STAND_IN_INSTALL_DIR@|$stand_in|" \
  -e "s|@ORVANEL_PROGRAM_INSTALL_PATH@|$work/bin/program|" \
  -e "s|@ORVANEL_LAUNCHER_LIBRARY@|$source_dir/packaging/launcher.lib.sh|" \
  "$source_dir/packaging/orvanel-replay.in" >"$work/bin/orvanel-replay"
chmod +x "$work/bin/program" "$work/dialogs/zenity" "$work/dialogs/kdialog" "$work/bin/orvanel-replay"
for tool in cat head ln mktemp readlink realpath rm mkfifo fold; do
  ln -s "$(command -v "$tool")" "$work/system/$tool"
done

recording="$work/session one.tsv"
printf '#\tOrvanel recording\tstarted 2026-12-25T03:05:54.123Z\n' >"$recording"
printf 'driver = "/usr/lib/libgpib.so.0"\n' >"$work/not-a-recording.tsv"
# expected RECORDING: what the program notes, started on a replay of RECORDING.
expected() {
  printf 'started %s\ntime = "real"\nreplay = "recording.tsv"\n%s' "$stand_in" "$1"
}

# run NAME STATUS DIALOGS [ARGUMENT]: the launcher from a desktop (the error output a file) with
# the dialog tools DIALOGS ("zenity kdialog", "kdialog" or ""), ending with STATUS.
run() {
  local name=$1 want=$2 dialogs=$3
  shift 3
  rm -rf "$work/tools"
  cp -a "$work/system" "$work/tools"
  for tool in $dialogs; do cp "$work/dialogs/$tool" "$work/tools/"; done
  export LAUNCH_LOG="$work/$name.log"
  : >"$LAUNCH_LOG"
  local status=0
  env PATH="$work/tools" LAUNCH_LOG="$LAUNCH_LOG" HOME="$work" \
    "$work/bin/orvanel-replay" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, not $want: $(cat "$work/$name.err")"
}

# started NAME [RECORDING]: the program started on the stand-in, replaying the recording.
started() {
  [ "$(cat "$work/$1.log")" = "$(expected "${2:-$recording}")" ] || fail "$1: $(cat "$work/$1.log")"
  [ ! -s "$work/$1.err" ] || fail "$1: said $(cat "$work/$1.err")"
}

run named 0 "zenity kdialog" "$recording"
started named
PICK=$recording run zenity 0 "zenity kdialog"
started zenity
PICK=$recording run kdialog 0 kdialog
started kdialog

# Cancelled: nothing starts, nothing is said.
PICK="" PICK_STATUS=1 run cancelled 1 "zenity"
if [ -s "$work/cancelled.log" ] || [ -s "$work/cancelled.err" ]; then
  fail "cancelled: $(cat "$work/cancelled.log" "$work/cancelled.err")"
fi

# said NAME TEXT: TEXT on the error output and in kdialog's window, and nothing started.
said() {
  grep -q "^orvanel-replay: .*$2" "$work/$1.err" || fail "$1: not said: $(cat "$work/$1.err")"
  ! grep -q '^started' "$work/$1.log" || fail "$1: the program started"
}
run no-dialog 2 ""
said no-dialog "there is no file dialog to choose one with (zenity or kdialog)"
run no-recording 2 kdialog "$work/not-a-recording.tsv"
said no-recording "$work/not-a-recording.tsv is not an Orvanel recording"
grep -qxF "kdialog --title Replay a recording --error $work/not-a-recording.tsv is not an Orvanel recording" \
  "$work/no-recording.log" || fail "no-recording: no window: $(cat "$work/no-recording.log")"
# A path no scenario could hold as it is: a quote, a line end, letters beyond ASCII.
odd="$work/it's "$'\n'"é"
mkdir "$odd"
cp "$recording" "$odd/session.tsv"
run odd 0 "" "$odd/session.tsv"
started odd "$odd/session.tsv"
run missing 2 "" "$work/none.tsv"
said missing "$work/none.tsv is not a file that can be read"

# While the program runs: a line of the stand-in's in a window, wrapped, and on the error output;
# another line only on the error output; the program's status handed on. From a terminal, no
# window.
difference="gpib simulator: $recording: the recording expected a click on \"PRESET\" (click 1 of 2) next, and another button was clicked. The recorded clicks, in order: \"PRESET\", \"Harmonics\"."
SAY=$difference PROGRAM_STATUS=5 run running 5 kdialog "$recording"
grep -qxF -- "$difference" "$work/running.err" || fail "running: not on the error output: $(cat "$work/running.err")"
window=$(sed -n '/^kdialog --title Replay a recording --error /,$p' "$work/running.log")
[ -n "$window" ] || fail "running: no window: $(cat "$work/running.log")"
[ "$(printf '%s' "$window" | tr -d '\n' | sed 's/^kdialog --title Replay a recording --error //')" = \
  "$(printf '%s' "${difference#gpib simulator: }" | tr -d '\n')" ] ||
  fail "running: the window does not hold the line: $window"
[ "$(printf '%s\n' "$window" | wc -l)" -gt 1 ] || fail "running: the window's text is not wrapped: $window"
SAY="Qt: something of its own" run other 0 kdialog "$recording"
! grep -q -- '--error' "$work/other.log" || fail "other: a window for a line not the stand-in's"
grep -qxF "Qt: something of its own" "$work/other.err" || fail "other: the line was lost"
status=0
env PATH="$work/tools" LAUNCH_LOG="$work/terminal.log" HOME="$work" SAY="$difference" \
  "$(command -v script)" -qec "$work/bin/orvanel-replay '$recording'" /dev/null >"$work/terminal.err" 2>&1 </dev/null || status=$?
[ "$status" -eq 0 ] || fail "terminal: status $status: $(cat "$work/terminal.err")"
grep -qF "the recording expected a click on" "$work/terminal.err" || fail "terminal: not said: $(cat "$work/terminal.err")"
! grep -q -- '--error' "$work/terminal.log" || fail "terminal: a window opened: $(cat "$work/terminal.log")"
echo "replay launcher: named, picked in either dialog, cancelled, each refusal, and the stand-in's words while it runs: as expected"
