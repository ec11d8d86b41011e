#!/usr/bin/env bash
# The fake VXI-11 gateway and LAN instrument, and the SCPI socket instrument, against clients
# nobody here wrote: lxi-tools' `lxi scpi` (VXI-11 and raw) and pyvisa-py (VXI-11) each ask "*IDN?" and must read the analyzer's answer, and the analyzer
# must see just that query and that read. So the fakes and the bridge cannot share one misreading
# of the protocol. Runs inside a network namespace of its own.
#
# usage: independent_clients.sh FAKE_PROGRAM
set -euo pipefail
# shellcheck source=tests/harness/netns.lib.sh
source "$(dirname "$0")/../harness/netns.lib.sh"
own_network -- "$@"
fake=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-clients-XXXXXX")
# shellcheck source=tests/harness/fakes.lib.sh
source "$(dirname "$0")/../harness/fakes.lib.sh"
trap 'stop_fakes; rm -rf "$work"' EXIT

command -v lxi >/dev/null || fail "lxi is missing (scripts/setup.sh installs lxi-tools)"
# Debian's own Python, whatever else the PATH finds: pyvisa-py is a Debian package.
python=/usr/bin/python3
"$python" -c 'import pyvisa_py' 2>/dev/null ||
    fail "pyvisa-py is missing (scripts/setup.sh installs python3-pyvisa-py)"

idn='SIMULATED,SPECTRUM ANALYZER,0,1.00'
expected_bus=$(printf 'ibwrt\t"*IDN?"\t0x2100\nibrd\t"%s"\t0x2100' "$idn")

check_bus() {
    [ "$(cat "$1")" = "$expected_bus" ] || fail "$2: the analyzer saw $(cat "$1")"
}

# pyvisa-py opens a resource, asks, and reads back; its own time-out is 5 s.
pyvisa_query() {
    timeout 20 "$python" - "$1" <<'PY'
import sys
import pyvisa
instrument = pyvisa.ResourceManager("@py").open_resource(sys.argv[1])
instrument.timeout = 5000
# The analyzer takes a message as it is, ended by END alone.
instrument.write_termination = ""
print(instrument.query("*IDN?"), end="")
instrument.close()
PY
}

start_fake --kind vxi11-instrument --bus-log "$work/instrument.bus"
answer=$(timeout 20 lxi scpi -a 127.0.0.1 -t 5 '*IDN?') || fail "lxi scpi failed: $answer"
[ "$answer" = "$idn" ] || fail "lxi scpi read '$answer'"
check_bus "$work/instrument.bus" "lxi through inst0"
stop_fakes

# lxi's raw mode is a SCPI socket client.
start_fake --kind scpi --port 0 --bus-log "$work/scpi.bus"
answer=$(timeout 20 lxi scpi -r -a 127.0.0.1 -p "$ready" -t 5 '*IDN?') ||
    fail "lxi scpi -r failed: $answer"
[ "$answer" = "$idn" ] || fail "lxi scpi -r read '$answer'"
check_bus "$work/scpi.bus" "lxi through the SCPI socket"
stop_fakes

for resource in 'TCPIP0::127.0.0.1::inst0::INSTR' 'TCPIP0::127.0.0.1::gpib0,8::INSTR'; do
    kind=vxi11-instrument
    [[ $resource == *gpib0* ]] && kind=vxi11-gateway
    start_fake --kind "$kind" --bus-log "$work/$kind.bus"
    answer=$(pyvisa_query "$resource" 2>"$work/pyvisa.err") ||
        fail "pyvisa-py on $resource failed: $(tail -n 3 "$work/pyvisa.err")"
    [ "$answer" = "$idn" ] || fail "pyvisa-py on $resource read '$answer'"
    check_bus "$work/$kind.bus" "pyvisa-py through $resource"
    stop_fakes
done

# Nobody listens at another address of the gateway: the link opens, the read times out at the
# client's time-out and the client hears so.
start_fake --kind vxi11-gateway --bus-log "$work/other.bus"
if pyvisa_query 'TCPIP0::127.0.0.1::gpib0,5::INSTR' >"$work/other.out" 2>&1; then
    fail "pyvisa-py read '$(cat "$work/other.out")' from address 5, where nobody listens"
fi
grep -q VI_ERROR_TMO "$work/other.out" || fail "address 5: $(tail -n 2 "$work/other.out")"
echo "PASS: lxi scpi and pyvisa-py read the analyzer's identity through both fakes"
