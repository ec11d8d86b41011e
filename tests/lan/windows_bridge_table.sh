#!/usr/bin/env bash
# The Windows program under wine through the Windows bridge against the fakes on loopback: every
# back end x the four buttons, the bus and the log's exact text (CR LF kept) as on the Windows
# stand-in; the "++" adapter on a serial port through a COM port that the wine prefix maps to the
# fake's pseudo-terminal. Inside a network namespace of its own, with a prefix of its own.
#
# usage: windows_bridge_table.sh ORVANEL_EXE STAND_IN_DLL BRIDGE_DLL CLIPBOARD_TEXT_EXE
#        FAKE_PROGRAM WINE_PREFIX
set -euo pipefail
# shellcheck source=tests/harness/netns.lib.sh
source "$(dirname "$0")/../harness/netns.lib.sh"
own_network -- "$@"
program=$1 stand_in=$2 bridge=$3 clipboard_program=$4 fake=$5 prefix=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-wine-bridge-XXXXXX")
here=$(dirname "$0")
trace=$work/stand-in.tsv
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/wine_session.lib.sh
source "$here/../harness/wine_session.lib.sh"
# shellcheck source=tests/harness/fakes.lib.sh
source "$here/../harness/fakes.lib.sh"
# shellcheck source=tests/lan/bridge_session.lib.sh
source "$here/bridge_session.lib.sh"
# shellcheck source=tests/lan/wine_bridge_session.lib.sh
source "$here/wine_bridge_session.lib.sh"
trap 'stop_wine; stop_started; stop_fakes; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

click_every_button() {
    local log=$1 progress=$2 button i=0
    for button in Command1 Command2 Command3 Command4; do
        i=$((i + 1))
        click_and_wait "$button" "$progress" "$i" 60
    done
    copy_log_to "$log"
    close_window
    [ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"
}

need_tools Xvfb openbox xdotool
start_x_session
start_wine "$prefix"

for ending in eoi lf; do
    start_wine_program_on "$work/Simulated Analyzer" "$stand_in" \
        "GPIB_SIM_SCENARIO=$(windows_path "$work/$ending.toml")" \
        "GPIB_SIM_TRACE=$(windows_path "$work/stand-in-$ending.tsv")"
    click_every_button "$work/stand-in-$ending.log" "$work/stand-in-$ending.tsv"
    bus_side "$work/stand-in-$ending.tsv" >"$work/stand-in-$ending.bus"
    [ "$(wc -l <"$work/stand-in-$ending.bus")" -gt 40 ] ||
        fail "the stand-in's bus is too short to compare"
done

for backend in "${backends[@]}"; do
    start_row_fake "$backend"
    write_settings "$resource"
    start_on_bridge "$bridge"
    click_every_button "$work/$run.log" "$work/$run.tsv"
    stop_fakes
    compare_with_stand_in "$row" "$run" "stand-in-$ending"
done
echo "PASS: every back end x the four buttons under wine as on the Windows stand-in"
