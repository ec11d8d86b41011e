#!/usr/bin/env bash
# Every back end of the bridge x the four buttons, through the real program: the analyzer's side
# of the bus (every write and read, in order) and the log's whole text equal those of the same
# clicks on the stand-in, and the bridge logs no failure. Inside a network namespace of its own.
#
# usage: bridge_table.sh PROGRAM STAND_IN_FOLDER BRIDGE_FOLDER FAKE_PROGRAM
set -euo pipefail
if [ "${1:-}" != --inside ]; then
    exec "$(dirname "$0")/../support/netns.sh" bash "$0" --inside "$@"
fi
program=$2 stand_in=$3 bridge=$4 fake=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-bridge-table-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/e2e/x_session.sh
source "$here/../e2e/x_session.sh"
# shellcheck source=tests/lan/fake_session.sh
source "$here/fake_session.sh"
# shellcheck source=tests/lan/bridge_session.sh
source "$here/bridge_session.sh"
trap 'stop_started; stop_fakes; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

need_tools Xvfb openbox xdotool xclip
start_x_session

buttons=(Command1 Command2 Command3 Command4)

# The four buttons once each, then the log copied to $1 and the window closed; trace $2 shows
# each click's end.
click_every_button() {
    local log=$1 progress=$2 i
    for i in "${!buttons[@]}"; do
        click_and_wait "${buttons[i]}" "$progress" $((i + 1))
    done
    copy_log_to "$log"
    close_window
    [ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"
}

# The stand-in first, on each analyzer: what every back end must give.
for ending in eoi lf; do
    GPIB_SIM_SCENARIO=$work/$ending.toml start_program_on "$stand_in" \
        "GPIB_SIM_TRACE=$work/stand-in-$ending.tsv"
    click_every_button "$work/stand-in-$ending.log" "$work/stand-in-$ending.tsv"
    bus_side "$work/stand-in-$ending.tsv" >"$work/stand-in-$ending.bus"
    [ "$(wc -l <"$work/stand-in-$ending.bus")" -gt 40 ] ||
        fail "the stand-in's bus is too short to compare"
done

# kind, resource (PTY: the fake's terminal), the analyzer's answers' end, fake options. A socket
# instrument ends every answer with a line feed, which the bridge hands on as the instrument's:
# the analyzer that ends its answers so over GPIB too is the one to compare with.
backends=(
    "vxi11-gateway|TCPIP0::127.0.0.1::gpib0,8::INSTR|eoi|"
    "vxi11-gateway|TCPIP0::127.0.0.1::gpib0,8::INSTR|lf|"
    "vxi11-instrument|TCPIP0::127.0.0.1::inst0::INSTR|eoi|"
    "scpi|TCPIP0::127.0.0.1::5025::SOCKET|lf|--port 5025"
    "prologix-tcp|PROLOGIX::127.0.0.1:1234|eoi|--port 1234"
    "prologix-tcp|PROLOGIX::127.0.0.1:1234|lf|--port 1234"
    "prologix-pty|PROLOGIX::PTY|eoi|"
)
for backend in "${backends[@]}"; do
    IFS='|' read -r kind resource ending options <<<"$backend"
    row="$kind ($ending)"
    # Options are words.
    # shellcheck disable=SC2086
    GPIB_SIM_SCENARIO=$work/$ending.toml GPIB_SIM_TRACE=$work/$kind-$ending.tsv \
        start_fake --kind "$kind" --bus-log "$work/$kind-$ending.bus" $options
    [ "$kind" != prologix-pty ] || resource=PROLOGIX::$ready
    write_settings "$resource"
    start_program_on "$bridge" "ORVANEL_BRIDGE_SETTINGS=$work/bridge.toml"
    # The fake's own simulator trace shows each click's end.
    click_every_button "$work/$kind-$ending.log" "$work/$kind-$ending.tsv"
    stop_fakes
    diff -u "$work/stand-in-$ending.bus" "$work/$kind-$ending.bus" >"$work/bus.diff" ||
        fail "$row: the bus differs from the stand-in's:"$'\n'"$(head -n 40 "$work/bus.diff")"
    diff -u "$work/stand-in-$ending.log" "$work/$kind-$ending.log" >"$work/log.diff" ||
        fail "$row: the log differs from the stand-in's:"$'\n'"$(head -n 40 "$work/log.diff")"
    [ ! -s "$work/failures.log" ] || fail "$row: the bridge logged failures"
    echo "ok   $row: the bus and the log of the four buttons as on the stand-in"
done
echo "PASS: every back end x the four buttons as on the stand-in"
