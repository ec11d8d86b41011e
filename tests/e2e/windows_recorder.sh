#!/usr/bin/env bash
# The Windows program under wine with the recorder's Gpib-32.dll beside it, passing every call to
# the stand-in's Gpib-32.dll, which its settings name by its full path. PRESET and Harmonics
# clicked with the mouse, the log copied out and the window closed; then the recording against
# the stand-in's own trace (every call, registration addresses included, with the words read back
# after each) and the log's exact text. Whatever fails, wine and everything else it started are
# stopped.
#
# usage: windows_recorder.sh ORVANEL_EXE RECORDER_GPIB_32_DLL STAND_IN_GPIB_32_DLL
#        CLIPBOARD_TEXT_EXE WINE_PREFIX
set -euo pipefail

program=$1
recorder=$2
stand_in=$3
clipboard_program=$4
prefix=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-wine-recorder-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/wine_session.lib.sh
source "$here/../harness/wine_session.lib.sh"
trap 'stop_wine; stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The stand-in's trace, which show_logs prints the end of on a failure, and the recording.
trace=$work/stand-in.tsv
recording=$work/recording.tsv

# The program from a folder of its own with the recorder beside it, passing the calls to driver
# $1 and recording into $2.
start_recorded() {
    local folder="$work/Recorded"
    mkdir -p "$folder"
    cp "$program" "$recorder" "$folder/"
    printf "driver = '%s'\ntrace = '%s'\n" "$(windows_path "$1")" "$(windows_path "$2")" \
        >"$work/recorder.toml"
    ORVANEL_RECORDER_SETTINGS=$(windows_path "$work/recorder.toml")
    export ORVANEL_RECORDER_SETTINGS
    start_windows_program "$folder/${program##*/}"
}

recorded_offline_steps_reach() { [ -e "$1" ] && [ "$(grep -c '	ibonl	0 0	' "$1")" -ge "$2" ]; }
fault_box() { box=$(xdotool search --onlyvisible --name '^Orvanel recorder$' 2>/dev/null | head -n 1) && [ -n "$box" ]; }
board_offline_steps_reach() { [ -e "$trace" ] && [ "$(grep -c '	ibonl	0 0	' "$trace")" -ge "$1" ]; }
log_copied() { copy_log "$work/log.txt" && [ -s "$work/log.txt" ]; }

click_and_wait() {
    click "$1"
    wait_until 30 "connection $2 ending" board_offline_steps_reach "$2"
}

expected_log() {
    printf 'Instrument Preset  ------------->>> End of Preset\r\n\r\n'
    printf 'Harmonics\r\n\r\n'
    printf '%-100s\r\n' 3 "2.000000E+09,-2.86" "4.000000E+09,-32.25" "6.000000E+09,-42.34"
}

need_tools Xvfb openbox xdotool
start_x_session
start_wine "$prefix"
mkdir -p "$work/Driver"
cp "$stand_in" "$work/Driver/"
start_recorded "$work/Driver/Gpib-32.dll" "$recording"
click_and_wait Command1 1
click_and_wait Command3 2
click txtRslt
key ctrl+a ctrl+c
wait_until 15 "the log's text reaching the clipboard" log_copied
close_window
[ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"

# The calls as the stand-in saw them: sequence, function, arguments, bytes and result.
trace_field sequence,function,args,data,result "$trace" >"$work/seen.tsv"
trace_field sequence,function,args,data,result "$recording" >"$work/recorded.tsv"
diff -u "$work/seen.tsv" "$work/recorded.tsv" >"$work/calls.diff" ||
    fail "the recorded calls differ from the stand-in's (seen, then recorded):"$'\n'"$(cat "$work/calls.diff")"
[ "$(trace_field function "$trace" | head -n 1)" = RegisterGpibGlobalsForThread ] ||
    fail "the program did not register through the recorder"
header=$(head -n 1 "$recording")
case "$header" in
    "#	Orvanel recording	started 20"*"	driver Z:"*"Gpib-32.dll	program Orvanel 1.00") ;;
    *) fail "the recording's header: $header" ;;
esac
# After each bus call the words at the program's addresses hold its status.
mismatched=$(trace_field --only ibwrt,ibrd,ibonl words,result "$recording" |
    awk -F'\t' '{ words = $1; result = $2; split(words, w, " "); if (w[1] != result) print }')
[ -z "$mismatched" ] || fail "words that are not the call's status:"$'\n'"$mismatched"
expected_log >"$work/expected-log.txt"
diff -u "$work/expected-log.txt" "$work/log.txt" >"$work/log.diff" ||
    fail "the log's text (expected, then copied from the window):"$'\n'"$(cat -A "$work/log.diff")"
# No driver where the settings point: the recorder says so once, in a box of its own, and the
# analyzer then answers as switched off; the window goes on.
faulty=$work/faulty.tsv
start_recorded "$work/nowhere/Gpib-32.dll" "$faulty"
click Command1
wait_until 20 "the recorder's message box" fault_box
xdotool windowactivate --sync "$box" key --clearmodifiers Return >/dev/null 2>&1 || true
wait_until 20 "the first PRESET ending" recorded_offline_steps_reach "$faulty" 1
click Command1
wait_until 20 "the second PRESET ending" recorded_offline_steps_reach "$faulty" 2
! fault_box || fail "the recorder showed its fault a second time"
close_window
[ "$close_status" -eq 0 ] || fail "the program ended with status $close_status after the fault"
grep -q '^#	fault	the GPIB driver library .*could not be loaded' "$faulty" ||
    fail "the recording does not name the fault: $(cat "$faulty")"
[ "$(trace_field rule "$faulty" | sort -u)" = "switched off" ] ||
    fail "calls after the fault not answered as switched off: $(cat "$faulty")"

echo "PASS: PRESET and Harmonics through the recorder, its $(wc -l <"$work/recorded.tsv") calls as the stand-in saw them and the log as expected; a missing driver shown once and answered as switched off"
