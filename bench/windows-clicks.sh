#!/usr/bin/env bash
# A click through each of the Windows bridge's back ends against the Windows stand-in alone, under
# wine: the fake instruments of a Linux build on loopback, one of each kind (and a "++" adapter
# over TCP that restarts at every connection), and driver_click_bench.exe clicking through them,
# inside a network namespace of its own. Wine's sockets live in its server, so the prefix's server
# is started in here too. Prints the benchmark's ROW lines; its progress goes to the error output.
#
# usage: bench/windows-clicks.sh BENCH_EXE FAKE_PROGRAM WINE_PREFIX RUNS
#   WINE_PREFIX: a booted prefix of this run's own, its server stopped.
set -euo pipefail
# shellcheck source=tests/harness/netns.lib.sh
source "$(dirname "$0")/../tests/harness/netns.lib.sh"
own_network -- "$@"
bench=$1 fake=$2 prefix=$3 runs=$4
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-wine-clicks-XXXXXX")
# shellcheck source=tests/harness/fakes.lib.sh
source "$here/tests/harness/fakes.lib.sh"
# shellcheck source=tests/harness/wine.lib.sh
source "$here/tests/harness/wine.lib.sh"
export WINEPREFIX=$prefix
finish() {
    wine_server_stop "$WINEPREFIX"
    stop_fakes
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# The analyzer behind every fake in real time, as a user has it, and no trace.
printf 'time = "real"\n' >"$work/real.toml"
export GPIB_SIM_SCENARIO=$work/real.toml
unset GPIB_SIM_TRACE

# One line a side: name, label, the bridge's settings, an adapter's start in ms.
sides=$work/sides.tsv
printf 'alone\tthe stand-in alone\t-\t0\n' >"$sides"
# Side $1 labelled $2, an adapter's start of $3 ms, over a fake of kind $4 with further options
# after it: the fake started, board 0's resource written from its ready line.
add_side() {
    local name=$1 label=$2 start_ms=$3 kind=$4 settings=$work/$1.toml resource extra=""
    shift 4
    local port=(--port 0)
    [ "$kind" != prologix-pty ] || port=()
    [[ $kind != vxi11-* ]] || port+=(--portmapper-port 0)
    start_fake --kind "$kind" "${port[@]}" "$@"
    # `ready` is the fake's ready line (fakes.lib.sh): the port, and a VXI-11 fake's port
    # mapper's after it; a pseudo-terminal's path.
    # shellcheck disable=SC2154
    case $kind in
    vxi11-gateway | vxi11-instrument)
        resource=TCPIP0::127.0.0.1::inst0::INSTR
        [ "$kind" != vxi11-gateway ] || resource=TCPIP0::127.0.0.1::gpib0,8::INSTR
        extra="portmapper_port = ${ready#* }"
        ;;
    prologix-tcp) resource=PROLOGIX::127.0.0.1:$ready ;;
    prologix-pty)
        # Wine's COM7 is the fake adapter's terminal.
        ln -sfn "$ready" "$WINEPREFIX/dosdevices/com7"
        resource=PROLOGIX::COM7
        ;;
    scpi) resource=TCPIP0::127.0.0.1::$ready::SOCKET ;;
    esac
    printf '[board.0]\nresource = "%s"\n%s\n' "$resource" "$extra" >"$settings"
    printf '%s\t%s\t%s\t%s\n' "$name" "$label" "$(windows_path "$settings")" "$start_ms" >>"$sides"
}

add_side gateway "VXI-11 gateway" 0 vxi11-gateway
add_side instrument "VXI-11 instrument" 0 vxi11-instrument
add_side adapter-tcp '"++" adapter over TCP' 0 prologix-tcp
add_side adapter-com '"++" adapter over a COM port (a pseudo-terminal)' 0 prologix-pty
add_side socket "SCPI socket" 0 scpi
# Restarts at every connection and drops what it gets for 1.5 s, as an Arduino-based adapter does.
add_side adapter-tcp-restarting '"++" adapter over TCP that restarts at every connection' 1500 \
    prologix-tcp --adapter ar488,deaf-after-open

wine_server_start || fail "the wine server of $WINEPREFIX did not start"
wine "$bench" --runs "$runs" "$(windows_path "$sides")" </dev/null | tr -d '\r'
