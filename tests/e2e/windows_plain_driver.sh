#!/usr/bin/env bash
# The Windows program under wine on a Gpib-32.dll that is not the stand-in: the tests' own plain
# driver, which hands out descriptors from 0x4001 on and logs every call it takes. PRESET and
# Harmonics clicked with the mouse, the log copied out and the window closed; then the driver's
# whole call log and the log's exact text, CR LF kept, as the window's copy put it on the
# clipboard. Whatever fails, wine and everything else it started are stopped.
#
# usage: windows_plain_driver.sh ORVANEL_EXE PLAIN_GPIB_32_DLL CLIPBOARD_TEXT_EXE WINE_PREFIX
set -euo pipefail

program=$1
driver=$2
clipboard_program=$3
prefix=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-wine-plain-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/wine_session.lib.sh
source "$here/../harness/wine_session.lib.sh"
trap 'stop_wine; stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The plain driver's call log, which show_logs prints the end of on a failure.
trace=$work/driver-calls.log

# The program from a folder of its own with the plain driver beside it; sets `window` as
# start_program does.
start_on_plain_driver() {
    local folder="$work/Plain Driver"
    mkdir -p "$folder"
    cp "$program" "$driver" "$folder/"
    start_windows_program "$folder/${program##*/}" PLAIN_GPIB_LOG
}

# Conditions for wait_until.
board_offline_steps_reach() { [ -e "$trace" ] && [ "$(grep -c '^ibonl 0 0$' "$trace")" -ge "$1" ]; }
log_copied() { copy_log "$work/log.txt" && [ -s "$work/log.txt" ]; }

# Clicks button $1 and waits until its connection, the $2nd of the run, has taken board 0 offline.
click_and_wait() {
    click "$1"
    wait_until 30 "connection $2 ending" board_offline_steps_reach "$2"
}

# The calls the driver must have logged, in order.
expected_calls() {
    local ud
    write() { printf 'ibwrt %d "%s" %d\n' "$ud" "$1" "${#1}"; }
    read_answer() { printf 'ibrd %d 100 -> "%s"\n' "$ud" "$1"; }
    echo "RegisterGpibGlobalsForThread -> 0"
    ud=$((0x4001))
    echo "ibdev 0 8 0 13 1 0 -> $ud"
    write "RFC RFC1"
    write "IP"
    echo "ibonl $ud 0"
    echo "ibonl 0 0"
    ud=$((0x4002))
    echo "ibdev 0 8 0 13 1 0 -> $ud"
    local command
    for command in "SI" "RO ON; RO 0 DB" "RL 0 DB" "DET POS" "RB 1MZ; VB 1MZ" "HARMNUM 3" \
        "HRMFNDON, 2GZ" "HARM ON" "TS" "HARM?"; do
        write "$command"
    done
    for answer in "${answers[@]}"; do read_answer "$answer"; done
    write "HARM OFF; CONTS"
    echo "ibonl $ud 0"
    echo "ibonl 0 0"
}

# The log's text: the preset's, then the harmonics' heading and each answer as the whole
# 100-character buffer, every line ended with CR LF.
expected_log() {
    printf 'Instrument Preset  ------------->>> End of Preset\r\n\r\n'
    printf 'Harmonics\r\n\r\n'
    printf '%-100s\r\n' "${answers[@]}"
}

answers=("2" "4.000000E+09,-38.25" "6.000000E+09,-51.50")

need_tools Xvfb openbox xdotool
start_x_session
start_wine "$prefix"
start_on_plain_driver
[ ! -e "$trace" ] || fail "the driver was touched before any button was pressed"
click_and_wait Command1 1
click_and_wait Command3 2
click txtRslt
key ctrl+a ctrl+c
wait_until 15 "the log's text reaching the clipboard" log_copied
calls_before_close=$(wc -l <"$trace")
close_window
[ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"
[ "$(wc -l <"$trace")" -eq "$calls_before_close" ] || fail "closing the window made driver calls"

expected_calls >"$work/expected-calls.log"
diff -u "$work/expected-calls.log" "$trace" >"$work/calls.diff" ||
    fail "the plain driver's calls (expected, then logged):"$'\n'"$(cat "$work/calls.diff")"
expected_log >"$work/expected-log.txt"
diff -u "$work/expected-log.txt" "$work/log.txt" >"$work/log.diff" ||
    fail "the log's text (expected, then copied from the window):"$'\n'"$(cat -A "$work/log.diff")"
echo "PASS: PRESET and Harmonics on the plain driver, its $(wc -l <"$trace") calls and the log as expected"
