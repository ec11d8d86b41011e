#!/usr/bin/env bash
# The built program in an X server of its own with the recorder first on its library path,
# passing every call to the stand-in, which the recorder's settings name by its full path; then
# the recording replayed through the package's replay launcher. PRESET and Harmonics clicked with
# the mouse each time: the recording holds the calls the stand-in saw, the replay makes the same
# calls and gets the same log, and a click past the recording's end is said, naming the user's
# recording, in a window of the launcher's as well (its error output is no terminal), and answered
# as by a switched-off analyzer while the window goes on. Then the package's recording launcher
# with no driver where its settings point: PRESET shows the recorder's fault in a window, with
# its settings file. Whatever fails, everything it started is stopped.
#
# usage: recorder.sh PROGRAM STAND_IN_FOLDER RECORDER_FOLDER REPLAY_LAUNCHER_IN
set -euo pipefail

program=$1
stand_in=$2
recorder=$3
launcher_in=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-e2e-recorder-XXXXXX")
# shellcheck source=tests/harness/x_session.lib.sh
source "$(dirname "$0")/../harness/x_session.lib.sh"
trap 'stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The stand-in's trace (what x_session.lib.sh counts connections by) and the recording.
trace=$work/stand-in.tsv
recording=$work/recording.tsv

copy_log() { timeout 5 xclip -o -selection clipboard >"$1" 2>/dev/null; }
log_copied() { copy_log "$1" && [ -s "$1" ]; }

# PRESET and Harmonics, the log copied into $1, the window closed.
preset_and_harmonics() {
    click Command1
    operation_done
    click Command3
    operation_done
    click txtRslt
    key ctrl+a ctrl+c
    wait_until 15 "the log's text reaching the clipboard" log_copied "$1"
}

# The calls as both traces have them: sequence, function, arguments, bytes, result.
calls() { trace_field sequence,function,args,data,result "$1"; }

# A launcher's message window titled $1 (xmessage's), in $box.
message_window() { box=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$box" ]; }
# Closes it as a person would, with its default button.
close_message() { xdotool windowactivate --sync "$box" key --clearmodifiers Return >/dev/null 2>&1 || true; }
no_message_window() { ! message_window "$1"; }
recorded_offline_steps_reach() { [ -e "$1" ] && [ "$(grep -c '	ibonl	0 0	' "$1")" -ge "$2" ]; }

# A launcher as the package installs it, with this build's folders: launcher NAME.
launcher() {
    sed -e "s|@ORVANEL_STAND_IN_INSTALL_DIR@|$stand_in|" -e "s|@ORVANEL_PROGRAM_INSTALL_PATH@|$program|" \
        -e "s|@ORVANEL_RECORDER_INSTALL_DIR@|$recorder|" \
        -e "s|@ORVANEL_LAUNCHER_LIBRARY@|$(dirname "$launcher_in")/launcher.lib.sh|" \
        "$(dirname "$launcher_in")/$1.in" >"$work/$1"
    chmod +x "$work/$1"
}

need_tools Xvfb openbox xdotool xclip xmessage
start_x_session

printf 'driver = "%s"\ntrace = "%s"\n' "$stand_in/libgpib.so.0" "$recording" >"$work/recorder.toml"
export ORVANEL_RECORDER_SETTINGS=$work/recorder.toml
start_program "$program" "$recorder"
preset_and_harmonics "$work/recorded-log.txt"
close_window
[ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"
unset ORVANEL_RECORDER_SETTINGS
diff -u <(calls "$trace") <(calls "$recording") >"$work/calls.diff" ||
    fail "the recorded calls differ from the stand-in's (seen, then recorded):"$'\n'"$(cat "$work/calls.diff")"
[ "$(trace_field rule "$recording" | sort -u)" = driver ] ||
    fail "calls not answered by the driver: $(cat "$recording")"
calls "$trace" >"$work/recorded-calls.tsv"

launcher orvanel-replay
start_program "$work/orvanel-replay" "$stand_in" "$recording"
preset_and_harmonics "$work/replayed-log.txt"
diff -u "$work/recorded-log.txt" "$work/replayed-log.txt" >"$work/log.diff" ||
    fail "the replay's log differs (recorded, then replayed):"$'\n'"$(cat -A "$work/log.diff")"
diff -u "$work/recorded-calls.tsv" <(calls "$trace") >"$work/replayed.diff" ||
    fail "the replay's calls differ (recorded, then replayed):"$'\n'"$(cat "$work/replayed.diff")"
[ "$(trace_field rule "$trace" | sed 's/:.*//' | sort -u)" = replay ] ||
    fail "calls of the replay not answered from the recording: $(cat "$trace")"

# One click more than the recording holds: said once, naming the recording itself (not the
# launcher's link to it), in a window too; then nobody answers; the window goes on.
click Command1
wait_until 20 "the replay's message window" message_window "Replay a recording"
operation_done
grep -qF "gpib simulator: $recording: every recorded click has been replayed, and the recording has ended, yet the program called ibdev 0 8 0 13 1 0. The recorded clicks, in order: \"PRESET\", \"Harmonics\"." "$work/program.log" ||
    fail "the end of the recording was not said: $(cat "$work/program.log")"
[ "$(grep -c 'gpib simulator:' "$work/program.log")" -eq 1 ] ||
    fail "the end of the recording said more than once: $(cat "$work/program.log")"
close_message
wait_until 10 "the replay's message window closing" no_message_window "Replay a recording"
close_window
[ "$close_status" -eq 0 ] || fail "the replay ended with status $close_status"

# The recording launcher with no driver where the settings point: the recorder's fault, with its
# settings file, on the error output and in a window, once; PRESET goes on as switched off.
faulty=$work/faulty.tsv
printf 'driver = "%s"\ntrace = "%s"\n' "$work/nowhere/libgpib.so.0" "$faulty" >"$work/recorder.toml"
export ORVANEL_RECORDER_SETTINGS=$work/recorder.toml
launcher orvanel-recorded
start_program "$work/orvanel-recorded" "$stand_in"
click Command1
wait_until 20 "the recorder's message window" message_window "Orvanel recorder"
wait_until 20 "the PRESET ending" recorded_offline_steps_reach "$faulty" 1
fault="Orvanel recorder: the GPIB driver library $work/nowhere/libgpib.so.0 could not be loaded: "
grep -qF "$fault" "$work/program.log" || fail "the recorder's fault was not said: $(cat "$work/program.log")"
grep -qF "The recorder's settings file: $work/recorder.toml." "$work/program.log" ||
    fail "the recorder's fault does not name its settings file: $(cat "$work/program.log")"
[ "$(grep -c 'Orvanel recorder:' "$work/program.log")" -eq 1 ] ||
    fail "the recorder's fault said more than once: $(cat "$work/program.log")"
close_message
wait_until 10 "the recorder's message window closing" no_message_window "Orvanel recorder"
close_window
[ "$close_status" -eq 0 ] || fail "the recorded program ended with status $close_status"
echo "PASS: PRESET and Harmonics recorded as the stand-in saw them and replayed with the same calls and log; the replay's end and the recorder's fault shown in windows"
