#!/usr/bin/env bash
# The Windows check tool and bridge under wine against the fake instruments of a Linux build,
# in a network namespace of the test's own: a wine server of its own is started inside it,
# since wine's sockets live in its server. Each kind's check must end with the analyzer's answer;
# the serial kind through a COM port that the prefix maps to the fake's pseudo-terminal; and a
# COM port that is not there gets the Windows advice.
#
# usage: bridge_windows_check.sh CHECK_EXE FAKE_INSTRUMENT WINE_PREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/harness/netns.lib.sh
source "$here/harness/netns.lib.sh"
own_network -- "$@"
check=$1 fake=$2 prefix=$3
work=$(mktemp -d)
# shellcheck source=tests/harness/fakes.lib.sh
source "$here/harness/fakes.lib.sh"
# shellcheck disable=SC2317 # run by the trap
finish() {
  stop_fakes
  bash "$here/harness/wine_prefix.sh" "$prefix" stop
  rm -rf "$work"
}
trap finish EXIT
# shellcheck source=tests/harness/wine.lib.sh
source "$here/harness/wine.lib.sh"
bash "$here/harness/wine_prefix.sh" "$prefix" 96
export WINEPREFIX=$prefix

status=0
for kind in scpi prologix-tcp prologix-pty vxi11-gateway vxi11-instrument; do
  start_fake --kind "$kind" --port 0 --portmapper-port 0
  read -r first second <<<"$ready"
  case $kind in
    scpi) resource="TCPIP0::127.0.0.1::$first::SOCKET" extra= ;;
    prologix-tcp) resource="PROLOGIX::127.0.0.1:$first" extra= ;;
    # The pseudo-terminal as the prefix's COM9, as a USB adapter's port would be.
    prologix-pty)
      ln -sfn "$first" "$prefix/dosdevices/com9"
      resource="PROLOGIX::COM9" extra= ;;
    vxi11-gateway) resource="TCPIP0::127.0.0.1::gpib0,8::INSTR" extra="portmapper_port = $second" ;;
    vxi11-instrument) resource="TCPIP0::127.0.0.1::inst0::INSTR" extra="portmapper_port = $second" ;;
  esac
  printf '[board.0]\nresource = "%s"\n%s\n' "$resource" "$extra" >"$work/$kind.toml"
  echo "== $kind: $resource"
  output=$(ORVANEL_BRIDGE_SETTINGS=$(windows_path "$work/$kind.toml") timeout 60 wine "$check" 2>&1) || true
  echo "$output"
  if ! grep -q '^Answer: .' <<<"$output"; then
    echo "bridge_windows_check.sh: no answer through $kind" >&2
    status=1
  fi
done

# A COM port that is not there, given on the command line: the advice is Windows' own.
echo "== a missing COM port"
output=$(timeout 60 wine "$check" PROLOGIX::COM42 2>&1 | tr -d '\r') || true
echo "$output"
if ! grep -qF "What to do: no such COM port: check that the adapter is plugged in and its number in the Device Manager" <<<"$output" ||
  grep -qF "/dev/" <<<"$output"; then
  echo "bridge_windows_check.sh: the advice for a missing COM port is not the Windows one" >&2
  status=1
fi
exit $status
