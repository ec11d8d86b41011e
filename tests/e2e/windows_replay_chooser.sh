#!/usr/bin/env bash
# The replay chooser under wine, with the recording on its command line: from a folder with a
# space and an accented letter in its name, the program beside it (a stand-in for Orvanel.exe
# that makes the first call through the stand-in's Gpib-32.dll) starts on a scenario the
# stand-in replays the recording from, its exit status comes back, and the scenario is deleted;
# a missing file and a file that is no recording are said and start nothing. Without an argument,
# the open-file dialog, by real input: before the first recording it opens in Documents (a folder
# of the prefix's own here), later in Documents\Orvanel\Recordings. Whatever fails, wine and
# everything else it started are stopped.
#
# usage: windows_replay_chooser.sh CHOOSER_EXE STAND_IN_GPIB_32_DLL CHILD_EXE WINE_PREFIX
set -euo pipefail

chooser=$1
stand_in=$2
child=$3
prefix=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-wine-replay-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/wine_session.lib.sh
source "$here/../harness/wine_session.lib.sh"
trap 'stop_wine; stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

need_tools Xvfb openbox xdotool
folder="$work/Simulated Analyzer"
mkdir -p "$folder" "$work/Récordings here"
cp "$chooser" "$stand_in" "$folder/"
cp "$child" "$folder/Orvanel.exe"
recording="$work/Récordings here/session.tsv"
printf '#\tOrvanel recording\tstarted 2026-12-25T03:05:54.123Z\tdriver C:\\x\tprogram Orvanel 1.00\n' >"$recording"
printf '1\t0.100\tibdev\t0 8 0 13 1 0\t-\t0x5\tdriver\t0x100 0 0 0\t0.010\n' >>"$recording"
printf 'driver = "C:\\\\x"\n' >"$work/settings.toml"
trace=$work/stand-in.tsv
note=$work/note.txt

start_x_session
start_wine "$prefix"
temp_files() { find "$WINEPREFIX/drive_c" -iname 'orv*.tmp' 2>/dev/null; }
# A run that was killed leaves its scenario behind.
temp_files | while IFS= read -r file; do rm -f "$file"; done

# choose NAME STATUS FILE: the chooser on FILE, ending with STATUS.
choose() {
  local name=$1 want=$2 status=0
  rm -f "$note" "$trace"
  (
    cd "$work"
    GPIB_SIM_TRACE=$(windows_path "$trace") REPLAY_NOTE=$(windows_path "$note") \
      ORVANEL_FAULTS=stderr \
      timeout 60 wine "$folder/${chooser##*/}" "$(windows_path "$3")"
  ) >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, not $want: $(cat "$work/$name.err")"
}

choose replay 3 "$recording"
[ -f "$note" ] || fail "replay: the program did not start: $(cat "$work/replay.err")"
grep -qx "ud 5" "$note" || fail "replay: the recorded descriptor did not come: $(cat "$note")"
# The path in plain ASCII, as the stand-in reads a scenario: backslashes doubled, é escaped.
grep -qxF "replay = \"$(windows_path "$recording" | sed -e 's/\\/\\\\/g' -e 's/é/\\u00E9/')\"" "$note" ||
  fail "replay: the scenario does not name the recording: $(cat "$note")"
[ "$(trace_field function,rule "$trace")" = $'ibdev\treplay:1' ] || fail "replay: the stand-in's trace: $(cat "$trace")"
[ -z "$(temp_files)" ] || fail "replay: the scenario was left: $(temp_files)"

choose missing 2 "$work/none.tsv"
grep -qF "none.tsv is not a file that can be read." "$work/missing.err" ||
  fail "missing: not said: $(cat "$work/missing.err")"
choose settings 2 "$work/settings.toml"
grep -qF "settings.toml is not an Orvanel recording." "$work/settings.err" ||
  fail "settings: not said: $(cat "$work/settings.err")"
[ ! -e "$note" ] || fail "a refused file started the program"

# The dialog: a name typed alone is taken from the folder it opened in. The prefix's Documents is
# a link to $HOME as wine makes it: a folder of the prefix's own instead, so that nothing of the
# machine's is touched.
documents="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/Documents"
if [ -L "$documents" ]; then rm "$documents"; fi
rm -rf "$documents"
mkdir -p "$documents"
dialog_title='^Orvanel \(Replay a Recording\)$'
dialog_shown() { dialog=$(xdotool search --onlyvisible --name "$dialog_title" 2>/dev/null | head -n 1) && [ -n "$dialog" ]; }
# by_dialog NAME FILE FOLDER: the chooser without an argument, FILE's name typed into its dialog,
# which must take it from FOLDER (the last part of its path).
by_dialog() {
  local name=$1 file=$2 status=0 pid
  rm -f "$note" "$trace"
  (
    cd "$work"
    GPIB_SIM_TRACE=$(windows_path "$trace") REPLAY_NOTE=$(windows_path "$note") \
      ORVANEL_FAULTS=stderr exec wine "$folder/${chooser##*/}"
  ) >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  started+=("$pid")
  wait_until 60 "$name: the open-file dialog" dialog_shown
  xdotool windowactivate --sync "$dialog" type --delay 30 "${file##*/}"
  xdotool key --clearmodifiers Return
  wait_until 60 "$name: the chooser ending" has_ended "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq 3 ] || fail "$name: status $status, not 3: $(cat "$work/$name.err")"
  # The scenario's TOML string doubles each backslash of the path.
  grep -qF "\\${3}\\\\${file##*/}\"" "$note" ||
    fail "$name: the scenario does not name $file: $(cat "$note")"
}
cp "$recording" "$documents/first.tsv"
by_dialog no-recordings-yet "$documents/first.tsv" Documents
mkdir -p "$documents/Orvanel/Recordings"
cp "$recording" "$documents/Orvanel/Recordings/later.tsv"
by_dialog recordings "$documents/Orvanel/Recordings/later.tsv" Recordings
echo "replay chooser: a recording replayed, its status handed on, a missing file and another refused; the dialog in Documents, then in its recordings"
