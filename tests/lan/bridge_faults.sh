#!/usr/bin/env bash
# The bridge against broken and hostile fakes, through the real program and the check tool: no
# call waits past its time-out (code 13, 10 s; connecting 5 s), the program's memory stays
# bounded, the bridge's failure log has the failure, the window logs blank lines (or what a bus
# delivers of a hostile answer) and keeps working (the next click, on a sound fake, reaches the
# analyzer), and the check tool names the fault. The program's calls go through the recorder on
# their way to the bridge, so that the recording shows each call's time and that both offline
# steps came after the hostile click. Each case in a network namespace and an X server of its
# own, a few cases at once; ORVANEL_FAULT_CASES (an extended regex on "kind, fault") picks some,
# ORVANEL_FAULT_JOBS says how many at once.
#
# With --wine, the same table for Windows: the real Orvanel.exe beside the Windows recorder
# Gpib-32.dll, passing the calls to the Windows bridge, and the console check tool, under wine
# against the same Linux fakes on loopback, the serial kind through a COM port that the wine
# prefix maps to the fake's pseudo-terminal. Wine's sockets live in its server, so each case has
# a server, and so a prefix, of its own: a copy of WINE_PREFIX, booted once here. Every row runs
# under wine too, but the failure log as a symbolic link: wine follows a Unix link on drive Z:
# as the file it leads to (Windows refuses a link there).
#
# usage: bridge_faults.sh PROGRAM BRIDGE_FOLDER RECORDER_FOLDER FAKE_PROGRAM CHECK_TOOL
#        bridge_faults.sh --wine ORVANEL_EXE BRIDGE_DLL RECORDER_DLL CLIPBOARD_TEXT_EXE
#                         FAKE_PROGRAM CHECK_EXE WINE_PREFIX
set -euo pipefail

# kind | fault ("nobody": no fake at all; "fifo-log" and "link-log": a sound fake, and the failure
# log a FIFO or a symbolic link to another file) | the answer the log shows ("blank"; "cut:C": the
# first 100 bytes of a reply longer than the count, as a bus delivers it, the count's digit and
# then C, with ":lost" when the next command's write must then end the connection, since more of
# the reply waits than it may clear; "sound": the analyzer's own; "any": a flood's bytes, which
# may come in time for a read before a command's write finds more than it may clear) | the check
# tool: "fails:" and what its words must name (extended regexes). The program's reads cut a reply
# longer than the count at the count, as on a bus; the check tool reads the whole reply and names
# a hostile one. Bytes sent unasked from the moment of connecting may reach the check's command
# or only its answer, as they come.
cases=(
    "vxi11-gateway|nobody|blank|fails:port mapper.*refused"
    "scpi|nobody|blank|fails:SCPI socket.*refused"
    "prologix-tcp|nobody|blank|fails:adapter.*refused"
    "vxi11-gateway|refuse|blank|fails:connection is lost"
    "vxi11-gateway|silent|blank|fails:no reply .*within the time-out"
    "vxi11-gateway|drop-mid-reply|blank|fails:connection is lost"
    "vxi11-gateway|vxi11-timeout|blank|fails:I/O timeout"
    "vxi11-gateway|vxi11-io-error|blank|fails:I/O error"
    "vxi11-gateway|vxi11-invalid-link|blank|fails:invalid link"
    "vxi11-gateway|long-reply|cut:X|fails:more than a whole answer"
    "vxi11-gateway|huge-fragment|blank|fails:longer than"
    "vxi11-gateway|wrong-xid|blank|fails:a reply to another call"
    "vxi11-gateway|endless-reply|blank|fails:longer than"
    "vxi11-gateway|empty-fragments|blank|fails:fragments did not end within the time-out"
    "vxi11-gateway|junk-after-reply|blank|fails:protocol error.* bytes more than its fields"
    "vxi11-gateway|flood|blank|fails:a reply to another call"
    "scpi|refuse|blank|fails:connection is lost"
    "scpi|silent|blank|fails:no answer within the time-out"
    "scpi|drop-mid-reply|blank|fails:connection is lost"
    "scpi|long-reply|cut:X|fails:more than a whole answer"
    "scpi|huge-answer|cut:X:lost|fails:more than a whole answer"
    "scpi|endless-reply|cut:E|fails:the answer did not end"
    "scpi|flood|any|fails:(keeps sending text lines|more than 1 MiB waited)"
    "prologix-tcp|refuse|blank|fails:connection is lost"
    "prologix-tcp|silent|blank|fails:no answer to .\+\+ver"
    "prologix-tcp|drop-mid-reply|blank|fails:connection is lost"
    "prologix-tcp|adapter-read-limit|blank|fails:no answer within the time-out"
    "prologix-tcp|long-reply|cut:X|fails:more than a whole answer"
    "prologix-tcp|endless-reply|cut:E|fails:the answer did not end"
    "prologix-tcp|flood|blank|fails:keeps sending text lines"
    "prologix-tcp|echo|blank|fails:echoes"
    "prologix-pty|refuse|blank|fails:serial port.*cannot open"
    "prologix-pty|silent|blank|fails:no answer to .\+\+ver"
    "prologix-pty|adapter-read-limit|blank|fails:no answer within the time-out"
    "prologix-pty|drop-mid-reply|blank|fails:the serial port hung up"
    "prologix-pty|flood|blank|fails:(keeps sending text lines|more than 1 MiB waited)"
    "prologix-pty|echo|blank|fails:echoes"
    "vxi11-gateway|fifo-log|sound|fails:opening the failure log .*(FIFO|pipe)"
    "vxi11-gateway|link-log|sound|fails:opening the failure log .*symbolic link"
)

# Without --case: every case (or those ORVANEL_FAULT_CASES picks), a few at once, each in a
# namespace of its own; their lines in the table's order, and one failure fails the test.
if [ "${1:-}" != --case ]; then
    if [ "${1:-}" = --wine ]; then
        [ $# -eq 8 ] || {
            echo "usage: bridge_faults.sh --wine ORVANEL_EXE BRIDGE_DLL RECORDER_DLL CLIPBOARD_TEXT_EXE FAKE_PROGRAM CHECK_EXE WINE_PREFIX" >&2
            exit 2
        }
    else
        [ $# -eq 5 ] || {
            echo "usage: bridge_faults.sh PROGRAM BRIDGE_FOLDER RECORDER_FOLDER FAKE_PROGRAM CHECK_TOOL" >&2
            exit 2
        }
    fi
    runs=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-bridge-faults-XXXXXX")
    template=
    # Every case stops its own server; the template's, and those of cases that could not (killed
    # from outside), are stopped here, however the run ends.
    stop_servers() {
        [ -n "$template" ] || return 0
        wine_server_stop "$template" "$runs"/prefix-*
    }
    trap 'kill $(jobs -p) 2>/dev/null || true; wait; stop_servers; rm -rf "$runs"' EXIT
    trap 'exit 130' INT TERM
    if [ "$1" = --wine ]; then
        # shellcheck source=tests/harness/wine.lib.sh
        source "$(dirname "$0")/../harness/wine.lib.sh"
        # Booted on no display: the cases' wine processes take the X server of their own. Its
        # server stopped before any copy is made, so that each copy starts a server of its own.
        unset DISPLAY
        template=$8
        wine_prefix_boot "$template" "$runs/wineboot.log" || { echo "FAIL: $wine_failure"; exit 1; }
        template=$WINEPREFIX
        stop_servers
    fi
    at_once=${ORVANEL_FAULT_JOBS:-6}
    picked=()
    for entry in "${cases[@]}"; do
        IFS='|' read -r kind fault _ <<<"$entry"
        [ "$1 $fault" != "--wine link-log" ] || continue
        [[ "$kind, $fault" =~ ${ORVANEL_FAULT_CASES:-.} ]] && picked+=("$entry")
    done
    [ ${#picked[@]} -gt 0 ] || { echo "FAIL: no case matches '${ORVANEL_FAULT_CASES:-}'"; exit 1; }
    for i in "${!picked[@]}"; do
        while [ "$(jobs -pr | wc -l)" -ge "$at_once" ]; do wait -n || true; done
        (
            # An X server that failed to start tells nothing of the bridge: that case once more.
            for attempt in 1 2; do
                status=0
                prefix=
                if [ -n "$template" ]; then
                    prefix=$runs/prefix-$i
                    wine_prefix_copy "$template" "$prefix"
                fi
                "$(dirname "$0")/../harness/netns.sh" bash "$0" --case "${picked[i]}" "$prefix" \
                    "$@" >"$runs/$i.out" 2>&1 || status=$?
                [ -z "$prefix" ] || rm -rf "$prefix"
                if [ "$status" -eq 0 ] || ! grep -q '^FAIL: the X server starting' "$runs/$i.out"; then
                    break
                fi
                echo "(attempt $attempt: the X server did not start)" >>"$runs/$i.retried"
            done
            [ ! -e "$runs/$i.retried" ] || cat "$runs/$i.retried" "$runs/$i.out" >"$runs/$i.both"
            [ ! -e "$runs/$i.both" ] || mv "$runs/$i.both" "$runs/$i.out"
            echo "$status" >"$runs/$i.status"
        ) &
    done
    wait
    failed=0
    for i in "${!picked[@]}"; do
        cat "$runs/$i.out"
        [ "$(cat "$runs/$i.status" 2>/dev/null)" = 0 ] || failed=$((failed + 1))
    done
    [ "$failed" -eq 0 ] || { echo "FAIL: $failed of ${#picked[@]} cases"; exit 1; }
    echo "PASS: every fault bounded in time and memory, blank lines logged, the window working on"
    exit 0
fi
entry=$2 prefix=$3
shift 3
platform=linux
if [ "$1" = --wine ]; then
    platform=wine
    shift
    # Read by wine_session.lib.sh and wine_bridge_session.lib.sh.
    # shellcheck disable=SC2034
    program=$1 bridge=$2 recorder=$3 clipboard_program=$4 fake=$5 check_tool=$6
    check=(wine "$check_tool")
else
    program=$1 bridge=$2 recorder=$3 fake=$4 check_tool=$5
    check=("$check_tool")
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-bridge-faults-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/fakes.lib.sh
source "$here/../harness/fakes.lib.sh"
# shellcheck source=tests/lan/bridge_session.lib.sh
source "$here/bridge_session.lib.sh"
stop_wine() { :; }
if [ "$platform" = wine ]; then
    # shellcheck source=tests/harness/wine_session.lib.sh
    source "$here/../harness/wine_session.lib.sh"
    # shellcheck source=tests/lan/wine_bridge_session.lib.sh
    source "$here/wine_bridge_session.lib.sh"
fi
trap 'stop_wine; stop_started; stop_fakes; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

if [ "$platform" = wine ]; then
    need_tools Xvfb openbox xdotool
    start_x_session
    start_wine "$prefix"
else
    need_tools Xvfb openbox xdotool xclip
    start_x_session
fi

# The longest a call may take (10 s for code 13), with room for a loaded machine.
call_limit_ms=12500
# The most the program may hold at its peak after a hostile click.
memory_limit_kb=$((300 * 1024))

declare -A resource_of=(
    [vxi11-gateway]="TCPIP0::127.0.0.1::gpib0,8::INSTR"
    [vxi11-instrument]="TCPIP0::127.0.0.1::inst0::INSTR"
    [scpi]="TCPIP0::127.0.0.1::5025::SOCKET"
    [prologix-tcp]="PROLOGIX::127.0.0.1:1234"
)
declare -A port_option=([scpi]="--port 5025" [prologix-tcp]="--port 1234")

# Starts the fake of the case (or none); sets `resource`. The failure-log cases meet a sound one.
start_case_fake() {
    local kind=$1 fault=$2
    resource=${resource_of[$kind]:-}
    [ "$fault" != nobody ] || return 0
    [[ $fault != *-log ]] || fault=none
    # Options are words.
    # shellcheck disable=SC2086
    GPIB_SIM_TRACE=$work/fake.tsv start_fake --kind "$kind" --fault "$fault" ${port_option[$kind]:-}
    [ "$kind" != prologix-pty ] || resource=PROLOGIX::$(serial_port_of "$ready")
}

# The bridge's settings for the case: the failure log $work/failures.log, a FIFO there or a
# symbolic link there to another file.
write_case_settings() {
    write_settings "$resource"
    case $fault in
        fifo-log) mkfifo "$work/failures.log" ;;
        link-log)
            printf 'not the bridge log\n' >"$work/other.txt"
            ln -s "$work/other.txt" "$work/failures.log"
            ;;
    esac
}

# The program with the recorder as its driver, which passes every call on to the bridge and
# records it in file $1; sets `window`.
start_recorded() {
    local recording=$1
    if [ "$platform" = wine ]; then
        printf "driver = '%s'\ntrace = '%s'\n" "$(host_path "$bridge")" "$(host_path "$recording")" \
            >"$work/recorder.toml"
        start_wine_program_on "$work/Recorded" "$recorder" \
            "ORVANEL_BRIDGE_SETTINGS=$(host_path "$work/bridge.toml")" \
            "ORVANEL_RECORDER_SETTINGS=$(host_path "$work/recorder.toml")"
    else
        printf 'driver = "%s"\ntrace = "%s"\n' "$bridge/libgpib.so.0" "$recording" \
            >"$work/recorder.toml"
        start_program_on "$recorder" "ORVANEL_BRIDGE_SETTINGS=$work/bridge.toml" \
            "ORVANEL_RECORDER_SETTINGS=$work/recorder.toml"
    fi
}

# The calls in recording $1, one a line: the function and its arguments, and how long it took
# in milliseconds.
recorded_calls() { [ -e "$1" ] && trace_field function,args,duration "$1" | sed 's/\t/ /'; }
# Whether recording $1 has taken board 0 offline.
board_offline_in() { recorded_calls "$1" | grep -q $'^ibonl 0 0\t'; }

now_ms() { date +%s%3N; }

# The check tool on the case, within its calls' limits: it fails and names the fault
# ("fails:WORDS"), or shows the answer it read ("answers:TEXT").
check_tool_says() {
    # Not "started": that is the list of what the EXIT trap stops, which a local would hide.
    local name=$1 expected=$2 begun status=0
    begun=$(now_ms)
    ORVANEL_BRIDGE_SETTINGS=$(host_path "$work/bridge.toml") timeout 120 "${check[@]}" \
        >"$work/check.out" 2>&1 || status=$?
    local took=$(($(now_ms) - begun))
    [ "$status" -ne 124 ] || fail "$name: the check tool still ran after 120 s"
    # Connecting, one write, one read, and the offline steps.
    [ "$took" -le $((3 * call_limit_ms)) ] || fail "$name: the check tool took $took ms"
    local words=${expected#*:} pattern
    if [[ $expected == fails:* ]]; then
        [ "$status" -ne 0 ] || fail "$name: the check tool succeeded: $(cat "$work/check.out")"
        pattern="^FAILED: .*$words"
    else
        [ "$status" -eq 0 ] || fail "$name: the check tool failed: $(cat "$work/check.out")"
        pattern="^Answer: .*$words"
    fi
    grep -qE "$pattern" "$work/check.out" ||
        fail "$name: the check tool's words hold no '$pattern':"$'\n'"$(cat "$work/check.out")"
}

# Each call of the click in recording $2 ended within a call's limit, and the click ended with
# both offline steps, the device's and then board 0's.
check_recorded_calls() {
    local name=$1 recording=$2 slow device board
    slow=$(recorded_calls "$recording" | awk -F'\t' -v limit="$call_limit_ms" '$2 + 0 > limit')
    [ -z "$slow" ] || fail "$name: calls that took longer than $call_limit_ms ms:"$'\n'"$slow"
    device=$(recorded_calls "$recording" | cut -f1 | tail -n 2 | head -n 1)
    board=$(recorded_calls "$recording" | cut -f1 | tail -n 1)
    [[ $device =~ ^ibonl\ -?[0-9]+\ 0$ && $board == "ibonl 0 0" ]] ||
        fail "$name: the click did not end with both offline steps:"$'\n'"$(recorded_calls "$recording")"
}

# Under wine the bridge says a failure log it cannot use in a message box of its own, once: it
# must show, and Enter closes it.
bridge_box() { box=$(xdotool search --onlyvisible --name '^Orvanel bridge$' 2>/dev/null | head -n 1) && [ -n "$box" ]; }
failure_log_refused() {
    local name=$1 reason
    if [ "$platform" = wine ]; then
        wait_until 30 "$name: the bridge's message box showing" bridge_box
        local main=$window
        xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
        key Return
        window=$main
        return 0
    fi
    reason=$([ "$fault" = fifo-log ] && echo "it is a FIFO" || echo "it is a symbolic link")
    wait_until 30 "$name: the bridge saying why" grep -q "failure log" "$work/program.log"
    [ "$(grep -c "^Orvanel bridge: cannot write the failure log $work/failures.log: $reason" \
        "$work/program.log")" -eq 1 ] || fail "$name: not said once: $(cat "$work/program.log")"
}

# Harmonics: writes, the count's read, no status wait, so the window takes a copy command only
# once the operation has ended. Its log must be the heading and the answer $2 says: blank, the
# first 100 bytes of an over-long reply (the count read from it is then 0 too), or the
# analyzer's own. The recording $3 shows the calls.
hostile_click() {
    local name=$1 answer=$2 recording=$3
    click Command3
    [[ $fault != *-log ]] || failure_log_refused "$name"
    wait_until 200 "$name: the click ending" board_offline_in "$recording"
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    wait_until 30 "$name: the window answering after the click" copied_log "$work/fault.log"
    check_recorded_calls "$name" "$recording"
    local expected
    if [[ $answer == cut:* ]]; then
        local filler=${answer#cut:}
        expected=$(printf 'Harmonics\n\n3%s' "$(printf '%99s' '' | tr ' ' "${filler%:lost}")")
        [[ $answer != *:lost ]] || grep -q 'more than 1 MiB waited' "$work/failures.log" ||
            fail "$name: the write after the answer did not end the connection"
    elif [ "$answer" = any ]; then
        [ "$(head -n 1 "$work/fault.log")" = Harmonics ] || fail "$name: no heading in the log"
        expected=$(cat "$work/fault.log")
        [ -s "$work/failures.log" ] || fail "$name: the bridge logged no failure"
    elif [ "$answer" = sound ]; then
        expected=$(printf 'Harmonics\n\n'
            printf '%-100s\n' 3 "2.000000E+09,-2.86" "4.000000E+09,-32.25" "6.000000E+09,-42.34")
    else
        expected=$(printf 'Harmonics\n\n%100s' '')
        [ -s "$work/failures.log" ] || fail "$name: the bridge logged no failure"
    fi
    [ "$(cat "$work/fault.log")" = "$expected" ] ||
        fail "$name: the log after the click:"$'\n'"$(cat -A "$work/fault.log")"
    [ "$fault" != link-log ] || [ "$(cat "$work/other.txt")" = "not the bridge log" ] ||
        fail "$name: the bridge wrote into the file the link leads to: $(cat "$work/other.txt")"
    local peak
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$program_pid/status")
    [ "$peak" -le "$memory_limit_kb" ] || fail "$name: the program's peak memory is $peak kB"
}

# A copy command to the window, and its log's text in file $1 once the window has taken it. The
# Windows log's lines end CR LF, which the Windows table compares; here the text alone counts.
copied_log() {
    # Without its folder the copy can never land: say so at once.
    [ -d "$work" ] || fail "the test's folder $work was removed while the test ran"
    click txtRslt
    key ctrl+a ctrl+c
    copied_to "$1.copied" && sed 's/\r$//' "$1.copied" >"$1"
}

IFS='|' read -r kind fault answer said <<<"$entry"
name="$kind, $fault"
start_case_fake "$kind" "$fault"
write_case_settings
check_tool_says "$name" "$said"
# A fake of its own for the click: some faults happen once in a fake's life (the adapter pulled
# out, the first answer over 1 MiB), and the check has had them.
if [ "$fault" != nobody ]; then
    stop_fakes
    start_case_fake "$kind" "$fault"
fi
write_case_settings
start_recorded "$work/hostile.tsv"
hostile_click "$name" "$answer" "$work/hostile.tsv"
# The window keeps working: on a sound fake the next click reaches the analyzer.
stop_fakes
# Options are words.
# shellcheck disable=SC2086
GPIB_SIM_TRACE=$work/sound.tsv start_fake --kind "$kind" --bus-log "$work/sound.bus" \
    ${port_option[$kind]:-}
if [ "$kind" = prologix-pty ] && [ "PROLOGIX::$(serial_port_of "$ready")" != "$resource" ]; then
    resource=PROLOGIX::$(serial_port_of "$ready")
    write_case_settings
    # A serial port named anew is the user's edit of the settings: a program started anew. Under
    # wine the port keeps its name (COM7, led to the new terminal), and the window carries on.
    close_window
    start_recorded "$work/next.tsv"
fi
click_and_wait Command1 "$work/sound.tsv" 1
[ "$(cat "$work/sound.bus")" = $'ibwrt\t"RFC RFC1"\t0x2100\nibwrt\t"IP"\t0x2100' ] ||
    fail "$name: the next click on a sound fake: $(cat "$work/sound.bus")"
close_window
stop_fakes
rm -f "$work/sound.tsv" "$work/fake.tsv"
echo "ok   $name"
