#!/usr/bin/env bash
# Every back end of the bridge x the four buttons, through the real program: the analyzer's side
# of the bus (every write and read, in order) and the log's whole text equal those of the same
# clicks on the stand-in, and the bridge logs no failure. Inside a network namespace of its own.
#
# usage: bridge_table.sh PROGRAM STAND_IN_FOLDER BRIDGE_FOLDER FAKE_PROGRAM
set -euo pipefail
# shellcheck source=tests/harness/netns.lib.sh
source "$(dirname "$0")/../harness/netns.lib.sh"
own_network -- "$@"
program=$1 stand_in=$2 bridge=$3 fake=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-bridge-table-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/fakes.lib.sh
source "$here/../harness/fakes.lib.sh"
# shellcheck source=tests/lan/bridge_session.lib.sh
source "$here/bridge_session.lib.sh"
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

for backend in "${backends[@]}"; do
    start_row_fake "$backend"
    write_settings "$resource"
    start_on_bridge "$bridge"
    # The fake's own simulator trace shows each click's end.
    click_every_button "$work/$run.log" "$work/$run.tsv"
    stop_fakes
    compare_with_stand_in "$row" "$run" "stand-in-$ending"
done
echo "PASS: every back end x the four buttons as on the stand-in"
