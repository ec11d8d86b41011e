#!/usr/bin/env bash
# The recorder over the bridge: recorder_bridge_test (natively, or under wine with a prefix of its
# own) against a fake LAN/GPIB gateway on loopback, inside a network namespace of its own. The
# bridge's settings name the fake at board 0 and, at board 1, a port where nobody listens in the
# namespace, so that an open is refused; the fake's bus log shows what crossed the bus.
#
# usage: recorder_bridge.sh FAKE_PROGRAM TEST_PROGRAM [WINE_PREFIX]
set -euo pipefail
# shellcheck source=tests/harness/netns.lib.sh
source "$(dirname "$0")/../harness/netns.lib.sh"
own_network -- "$@"
fake=$1 test_program=$2 prefix=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-recorder-bridge-XXXXXX")
# shellcheck source=tests/harness/fakes.lib.sh
source "$here/../harness/fakes.lib.sh"
# shellcheck source=tests/harness/wine.lib.sh
source "$here/../harness/wine.lib.sh"
finish() {
    stop_fakes
    [ -z "$prefix" ] || bash "$here/../harness/wine_prefix.sh" "$prefix" stop
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# A path as the test program takes it: under wine, on drive Z:.
path_for_test() { if [ -n "$prefix" ]; then windows_path "$1"; else printf '%s' "$1"; fi; }

# The simulated analyzer behind the fake in virtual time: every wait ends at its first poll.
printf 'time = "virtual"\n' >"$work/scenario.toml"
GPIB_SIM_SCENARIO=$work/scenario.toml start_fake --kind vxi11-gateway --port 0 \
    --portmapper-port 0 --bus-log "$work/bus.log"
# `ready` is the fake's ready line: the core channel's port, then the port mapper's.
# shellcheck disable=SC2154
read -r _ portmapper <<<"$ready"
# TOML literal strings: a Windows path's backslashes stay as they are.
cat >"$work/bridge.toml" <<SETTINGS
failure_log = '$(path_for_test "$work/failures.log")'

[board.0]
resource = "TCPIP0::127.0.0.1::gpib0,8::INSTR"
portmapper_port = $portmapper

[board.1]
resource = "TCPIP0::127.0.0.1::9::SOCKET"
connect_timeout = 2
SETTINGS

mkdir "$work/scratch"
export ORVANEL_BRIDGE_SETTINGS ORVANEL_TEST_BUS_LOG ORVANEL_TEST_SCRATCH
ORVANEL_BRIDGE_SETTINGS=$(path_for_test "$work/bridge.toml")
ORVANEL_TEST_BUS_LOG=$(path_for_test "$work/bus.log")
ORVANEL_TEST_SCRATCH=$(path_for_test "$work/scratch")
if [ -n "$prefix" ]; then
    # The prefix's server started inside the namespace: wine's sockets live in its server.
    bash "$here/../harness/wine_prefix.sh" "$prefix" 96
    WINEPREFIX=$prefix wine "$test_program"
else
    "$test_program"
fi
