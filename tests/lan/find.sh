#!/usr/bin/env bash
# orvanel-bridge-check --find between two network namespaces of the test's own, joined by a veth
# pair of its own (10.99.26.1 the finder's side, 10.99.26.2 the far side), with a /dev of its own
# that holds no serial device of the machine. On the far side our responder
# (orvanel-find-responder): a port mapper in front of a fake VXI-11 instrument, and an mDNS
# responder. Clients and servers nobody here wrote check both ends: lxi discover and
# python-zeroconf's browser against our responder; python-zeroconf's announcements against our
# finder. Every packet that reaches the far side from the finder is captured: each must have
# been sent to the broadcast address or to the mDNS group. The serial ports are pseudo-terminals:
# the fake "++" adapter, and one that never answers and logs what it is sent. Then --write, with
# no terminal and on a terminal (script). With --wine, the Windows check tool under wine, its
# serial ports the prefix's COM ports.
#
# usage: find.sh CHECK RESPONDER FAKE_INSTRUMENT [--wine PREFIX]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Skipped (77) where no namespace can be made.
# shellcheck source=tests/harness/netns.lib.sh
source "$here/../harness/netns.lib.sh"
own_network --mount -- "$@"
check=$1 responder=$2 fake=$3
# shellcheck source=tests/harness/wine.lib.sh
source "$here/../harness/wine.lib.sh"
wine_prefix=
[ "${4:-}" = --wine ] && wine_prefix=$5
finder=10.99.26.1 far=10.99.26.2 broadcast=10.99.26.255
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-find-XXXXXX")
# shellcheck source=tests/harness/fakes.lib.sh
source "$here/../harness/fakes.lib.sh"
far_pid=
# shellcheck disable=SC2317 # run by the trap
finish() {
    stop_fakes
    [ -z "$wine_prefix" ] || wine_server_stop "$wine_prefix"
    [ -z "$far_pid" ] || kill "$far_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# A /dev of the test's own: the terminals and the null devices, no serial port of the machine,
# so that neither the finder nor wine can ever write to one.
host_dev=$work/host-dev
mkdir "$host_dev"
mount --rbind /dev "$host_dev"
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero full random urandom tty; do
    touch "/dev/$node"
    mount --bind "$host_dev/$node" "/dev/$node"
done
mkdir /dev/pts /dev/shm /dev/serial
# Pseudo-terminals of the test's own.
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
mount -t tmpfs tmpfs /dev/shm
ln -s /proc/self/fd /dev/fd
umount -l "$host_dev"

# The finder's namespace (this one) and the far one, a process of its own, joined by the veth.
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
unshare --net -- sleep 3600 &
far_pid=$!
for _ in $(seq 100); do
    [ "$(readlink "/proc/$far_pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
done
on_far() { nsenter -t "$far_pid" -n -- "$@"; }
on_far sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 \
    2>/dev/null || true
ip link add find-a type veth peer name find-b netns "$far_pid"
ip addr add "$finder/24" brd + dev find-a
ip link set find-a up
on_far ip link set lo up
on_far ip addr add "$far/24" brd + dev find-b
on_far ip link set find-b up
# Nothing of the machine's: this namespace is not the machine's, and its only links are loopback
# and the veth, whose other end is the far namespace's.
[ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net 2>/dev/null)" ] ||
    fail "the test runs in the machine's own network namespace"
links=$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
[ "$links" = "find-a lo " ] || fail "the finder's namespace has the links $links"

# Starts a program in the background and waits for its ready line, on the far side after --far.
start() {
    if [ "$1" = --far ]; then
        shift
        start_ready nsenter -t "$far_pid" -n -- "$@"
    else
        start_ready "$@"
    fi
}

python=/usr/bin/python3
command -v lxi >/dev/null || fail "lxi is missing (scripts/setup.sh installs lxi-tools)"
"$python" -c 'import zeroconf' 2>/dev/null ||
    fail "python3-zeroconf is missing (scripts/setup.sh installs it)"
idn='SIMULATED,SPECTRUM ANALYZER,0,1.00'

start --far "$fake" --kind vxi11-instrument --port 0 --portmapper-port 0
core=${ready%% *}
start --far "$responder" --log "$work/far.log" --address "$far" --vxi11 "$core" --srv-apart \
    --service "_lxi._tcp=Bench analyzer=80" --service "_scpi-raw._tcp=Bench analyzer=5025" \
    --service "_vxi-11._tcp=Bench analyzer=111"

# Our responder as others read it.
out=$(timeout 60 lxi discover -t 2 2>&1) || fail "lxi discover failed: $out"
grep -qF "Found \"$idn\" on address $far" <<<"$out" || fail "lxi discover: $out"
out=$(timeout 60 "$python" "$here/find_peers.py" browse "$finder" 3 _lxi._tcp.local \
    _scpi-raw._tcp.local _vxi-11._tcp.local 2>&1) || fail "zeroconf's browser failed: $out"
expected="Bench analyzer._lxi._tcp.local. $far 80
Bench analyzer._scpi-raw._tcp.local. $far 5025
Bench analyzer._vxi-11._tcp.local. $far 111"
[ "$out" = "$expected" ] || fail "zeroconf's browser read: $out"
echo "PASS: lxi discover and zeroconf's browser read our responder"

# The serial ports: the fake adapter and a port that never answers.
if [ -n "$wine_prefix" ]; then
    export WINEPREFIX=$wine_prefix
    rm -rf "$WINEPREFIX"
    bash "$here/../harness/wine_prefix.sh" "$WINEPREFIX" 96 >/dev/null
    wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /va /f >/dev/null 2>&1 || true
    rm -f "$WINEPREFIX"/dosdevices/com*
fi
start "$fake" --kind prologix-pty
adapter_pty=$ready
start "$python" "$here/find_peers.py" silent-port "$work/silent.log"
silent_pty=$ready
if [ -n "$wine_prefix" ]; then
    ln -s "$adapter_pty" "$WINEPREFIX/dosdevices/com5"
    ln -s "$silent_pty" "$WINEPREFIX/dosdevices/com7"
    wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\TestAdapter' /d COM5 /f >/dev/null 2>&1
    wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\TestSilent' /d COM7 /f >/dev/null 2>&1
    adapter_port=COM5 adapter_about="\\Device\\TestAdapter"
    silent_port=COM7 silent_about="\\Device\\TestSilent"
    run_check() { timeout 60 wine "$check" "$@"; }
else
    mkdir -p /dev/serial/by-id
    ln -s "$adapter_pty" /dev/serial/by-id/usb-Test_Adapter-if00
    ln -s "$silent_pty" /dev/serial/by-id/usb-Test_Silent-if00
    adapter_port=/dev/serial/by-id/usb-Test_Adapter-if00 adapter_about=$adapter_pty
    silent_port=/dev/serial/by-id/usb-Test_Silent-if00 silent_about=$silent_pty
    run_check() { timeout 60 "$check" "$@"; }
fi
export HOME=$work/home
unset ORVANEL_BRIDGE_SETTINGS XDG_CONFIG_HOME

# Our finder, every packet it sends captured on the far side.
start --far "$responder" --log "$work/capture.log" --capture find-b
began=$SECONDS
out=$(run_check --find 2>&1 | tr -d '\r') || fail "--find failed: $out"
took=$((SECONDS - began))
sleep 0.5
stop_last_fake
# Its 3 s, with a wide margin for a loaded machine (and wine's start): never without end.
[ $took -le 30 ] || fail "--find took $took s"
name=find-a
[ -z "$wine_prefix" ] || name=$(grep -o "mDNS on [^ ]* ($finder)" <<<"$out" | sed 's/mDNS on \(.*\) (.*/\1/')
expected="Looking for gateways, instruments and adapters for 3 s:
  asked: the port mapper broadcast to $broadcast and mDNS on $name ($finder)
  asked: 2 serial ports, \"++ver\" each

VXI-11 at $far (it answered the port mapper broadcast on $name; announced as \"Bench analyzer\" (VXI-11, LXI))
    resource = \"TCPIP0::$far::inst0::INSTR\"    # 1: if it is the instrument itself
    resource = \"TCPIP0::$far::gpib0,8::INSTR\"    # 2: if it is a LAN/GPIB gateway: the analyzer at address 8 on its bus
SCPI socket at $far port 5025 (announced as \"Bench analyzer\" (SCPI socket))
    resource = \"TCPIP0::$far::5025::SOCKET\"    # 3: the instrument's SCPI socket
Serial port $adapter_port ($adapter_about): answered \"++ver\" with \"GPIB adapter (test fake) version 6.0\"
    resource = \"PROLOGIX::$adapter_port\"    # 4: a \"++\" adapter on USB
Serial port $silent_port ($silent_about): no answer to \"++ver\" within 1.5 s (not a \"++\" adapter, or one that is not ready)

\"++\" adapters on the LAN are not looked for: they answer no common query. Their address is in the router's list of DHCP clients, or the adapter maker's own finder shows it.
Paste one of these lines under [board.0] in the settings file, or run orvanel-bridge-check --find --write to have it written there."
[ "$out" = "$expected" ] || fail "--find said:
$out
--- where this was expected:
$expected"

# What reached the far side: the questions, each to the broadcast address or the group, and
# nothing else from the finder at all.
grep -q "^portmapper	$finder	$broadcast	395183	1	6\$" "$work/far.log" ||
    fail "no GETPORT for the core channel at $broadcast: $(cat "$work/far.log")"
grep -q "^mdns	$finder:[0-9]*	224.0.0.251	_vxi-11._tcp.local/12	_lxi._tcp.local/12	_scpi-raw._tcp.local/12" \
    "$work/far.log" || fail "no mDNS query for the services: $(cat "$work/far.log")"
grep -q "^mdns	$finder:[0-9]*	224.0.0.251	.*	bench analyzer._scpi-raw._tcp.local/33" "$work/far.log" ||
    fail "no question for the SCPI socket's port: $(cat "$work/far.log")"
elsewhere=$(awk -F'\t' -v me="$finder" -v to="$broadcast" \
    'index($2, me) == 1 && $3 != to && $3 != "224.0.0.251"' "$work/far.log")
[ -z "$elsewhere" ] || fail "datagrams from the finder to other places: $elsewhere"
sent=$(awk -F'\t' -v me="$finder" '$1 == "packet" && $3 == me { print $2 " " $4 " " $5 }' \
    "$work/capture.log" | sort -u)
[ -n "$sent" ] || fail "the capture saw nothing of the finder"
# (IGMP is the kernel's own, after the browser above left the group.)
if grep -v "^\(17 $broadcast 111\|17 224.0.0.251 5353\|2 224\.0\.0\.[0-9]* 0\)\$" <<<"$sent" |
    grep -q .; then
    fail "the finder sent packets to other places than the broadcast address and the mDNS group:
$sent"
fi
[ "$(cat "$work/silent.log")" = "++ver" ] || fail "the silent port was sent: $(od -c "$work/silent.log")"
echo "PASS: --find found each, sent only to $broadcast and 224.0.0.251, wrote only ++ver"

# Announced by python-zeroconf instead of our responder.
start --far "$python" "$here/find_peers.py" publish "$far" "Zeroconf analyzer" _scpi-raw._tcp.local=5026
out=$(run_check --find 2>&1 | tr -d '\r') || fail "--find failed: $out"
stop_last_fake
if ! grep -qxF "SCPI socket at $far port 5026 (announced as \"Zeroconf analyzer\" (SCPI socket))" <<<"$out" ||
    ! grep -qF "resource = \"TCPIP0::$far::5026::SOCKET\"" <<<"$out"; then
    fail "--find did not read zeroconf's announcement: $out"
fi
echo "PASS: --find reads python-zeroconf's announcement"

# --write: without a terminal it writes nothing; on one it asks which line, then whether to
# replace it. (Under wine a console on a terminal waits for the terminal's answers to its own
# queries, which script's terminal never gives: that part is for a real Windows console.)
if [ -n "$wine_prefix" ]; then
    appdata=$(wine cmd /c 'echo %APPDATA%' </dev/null 2>/dev/null | tr -d '\r')
    file=$(winepath -u "$appdata\\Orvanel\\bridge.toml" 2>/dev/null)
else
    file=$HOME/.config/orvanel/bridge.toml
fi
[ -n "$file" ] || fail "no user's settings file"
set +e
out=$(run_check --find --write </dev/null 2>&1 | tr -d '\r')
status=$?
set -e
if [ $status -ne 1 ] || ! grep -qF "FAILED: writing the settings file: 4 lines were found, and there is no terminal to ask which one" <<<"$out"; then
    fail "--find --write without a terminal (status $status): $out"
fi
[ ! -e "$file" ] || fail "--find --write without a terminal made $file"
if [ -n "$wine_prefix" ]; then
    echo "PASS: --find --write refuses without a terminal"
    exit 0
fi
on_terminal() {
    printf '%s\n' "$@" | timeout 60 script -qec "$(printf '%q ' "$check") --find --write" /dev/null |
        tr -d '\r'
}
out=$(on_terminal 3)
grep -qF "Written: " <<<"$out" || fail "--find --write on a terminal: $out"
grep -qxF "resource = \"TCPIP0::$far::5025::SOCKET\"" "$file" || fail "$file holds: $(cat "$file")"
out=$(on_terminal 4 n)
grep -qF "Nothing written." <<<"$out" || fail "--find --write, answered n: $out"
grep -qxF "resource = \"TCPIP0::$far::5025::SOCKET\"" "$file" || fail "$file changed on n"
out=$(on_terminal 4 y)
grep -qxF "resource = \"PROLOGIX::$adapter_port\"" "$file" || fail "$file holds: $(cat "$file")"
echo "PASS: --find --write asks on a terminal and refuses without one"
