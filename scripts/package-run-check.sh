#!/bin/sh
# Runs inside the Debian root that scripts/package-test.sh makes, in a network namespace of its
# own with only loopback: opens the installed launcher in a fresh X server, clicks PRESET and
# reads the stand-in's trace; then the bridge's check tool and launcher, whose connection to a
# port where nothing listens fails at once, with the reason in the check tool's answer and in the
# bridge's failure log; then the check tool and a PRESET through the bridge reach the fake
# gateway that package-test.sh started on loopback (its bus log in /tmp/gateway). Ends everything
# it started.
set -eu
export HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime
[ -d "$XDG_RUNTIME_DIR" ] || mkdir -m 0700 "$XDG_RUNTIME_DIR"
trace=/tmp/orvanel-trace.tsv
rm -f "$trace" /tmp/display

xvfb=""
app=""
finish() {
  set +e
  for pid in $app $xvfb; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
trap finish EXIT
fail() {
  echo "package-run-check: $*" >&2
  for log in /tmp/xvfb.log /tmp/orvanel.log /tmp/bridge-check.log /tmp/orvanel-bridge.log; do
    if [ -s "$log" ]; then echo "--- $log" >&2; tail -20 "$log" >&2; fi
  done
  exit 1
}

# The stand-in and the bridge must stay off the system's library path, so that a real driver
# always wins.
if ldconfig -p | grep -q 'libgpib\.so'; then
  fail "a driver of the package is on the system's library path"
fi
# Nothing here may reach another computer: only the namespace's own loopback.
if grep -v '^ *lo:' /proc/net/dev | grep -q ':'; then
  fail "this runs with a network interface besides lo: $(cat /proc/net/dev)"
fi

# The X server picks a free display itself and names it on the descriptor.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>/tmp/display >/tmp/xvfb.log 2>&1 &
xvfb=$!
i=0
until [ -s /tmp/display ]; do
  i=$((i + 1)); [ $i -le 100 ] || fail "Xvfb did not start"; sleep 0.1
done
DISPLAY=:$(cat /tmp/display)
export DISPLAY

# Starts a launcher with its output in a file, waits for its window and clicks PRESET.
# press_preset OUTPUT COMMAND...
press_preset() {
  output=$1
  shift
  "$@" >"$output" 2>&1 &
  app=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Spurious$' | head -n 1) ||
    fail "the window \"Spurious\" did not open from $*"
  echo "window $window is open: $(xdotool getwindowname "$window")"
  # PRESET lies at 24,8 and is 101 by 33 pixels.
  xdotool mousemove --window "$window" 74 24 click 1
}

press_preset /tmp/orvanel.log env GPIB_SIM_TRACE="$trace" orvanel-simulated
i=0
until grep -q "$(printf '\tibonl\t0 0\t')" "$trace" 2>/dev/null; do
  i=$((i + 1)); [ $i -le 300 ] || fail "PRESET did not end with the board offline"; sleep 0.1
done
kill -0 "$app" 2>/dev/null || fail "the program ended"

# The build's reader of the trace's fields, which package-test.sh put beside this script.
trace_field=/tmp/orvanel-trace-field
echo "stand-in trace:"
"$trace_field" function,args,data,result "$trace"
calls=$("$trace_field" function,data "$trace" | tr '\t' ' ')
# The stand-in exports no thread registration, as a Linux driver: the first call is the open.
expected='ibdev -
ibwrt "RFC RFC1"
ibwrt "IP"
ibonl -
ibonl -'
[ "$calls" = "$expected" ] || fail "unexpected driver calls after PRESET"
echo "PRESET went through the installed stand-in driver"

# The bridge's check tool, on the PATH: with no settings file it says where it looked.
kill "$app"
wait "$app" || true
app=""
status=0
orvanel-bridge-check >/tmp/bridge-check.log 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "orvanel-bridge-check without settings ended with status $status"
grep -qxF "Settings file: none" /tmp/bridge-check.log || fail "the check tool did not say it has no settings"
grep -qF "no settings file: looked for /tmp/.config/orvanel/bridge.toml, /etc/orvanel/bridge.toml" \
  /tmp/bridge-check.log || fail "the check tool did not say where it looked"
grep -qxF "What to do: copy the sample and set its resource line: mkdir -p '/tmp/.config/orvanel' && cp /usr/share/orvanel/bridge.toml '/tmp/.config/orvanel/bridge.toml'; or try a resource first, such as orvanel-bridge-check \"TCPIP0::192.0.2.10::gpib0,8::INSTR\" with your gateway's address" \
  /tmp/bridge-check.log || fail "the check tool did not say which sample to copy where"
cat /tmp/bridge-check.log

# The user's guide, where the manual pages say it is.
zcat /usr/share/doc/orvanel/README.md.gz | grep -qF '## With a LAN gateway or a USB adapter' ||
  fail "the installed /usr/share/doc/orvanel/README.md.gz lacks the part on gateways and adapters"

# The bridge in the folder its launcher names, and the check its launcher runs; the sample
# settings read as they are (the launcher's check only reads them).
bridge=$(sed -n 's/^bridge="\(.*\)"$/\1/p' "$(command -v orvanel-bridge)")
[ -f "$bridge/libgpib.so.0" ] || fail "orvanel-bridge names the folder '$bridge', which has no libgpib.so.0"
check=$(sed -n 's/^ *"\(.*\)" --settings-only$/\1/p' "$(command -v orvanel-bridge)")
[ -x "$check" ] || fail "orvanel-bridge runs '$check' to check the settings, which is no program"
sample=/usr/share/orvanel/bridge.toml
status=0
env ORVANEL_BRIDGE_SETTINGS=$sample "$check" --settings-only >/tmp/sample-check.log || status=$?
# Its addresses stand for the user's: the launcher names them as the sample's placeholder.
if [ "$status" -ne 1 ] || ! grep -qF "192.0.2.10 is the sample's placeholder address" /tmp/sample-check.log; then
  fail "the bridge's launcher took the installed sample $sample as it stands: $(cat /tmp/sample-check.log)"
fi
sed 's/192\.0\.2\./10.1.2./' "$sample" >/tmp/sample-edited.toml
env ORVANEL_BRIDGE_SETTINGS=/tmp/sample-edited.toml "$check" --settings-only ||
  fail "the bridge's launcher does not accept the installed sample $sample with an address of the user's"

# Settings for a port of the namespace's loopback where nothing listens: the check tool names the
# step and the reason, and the launcher starts the program on the bridge, whose failed calls go to
# the log.
log=/tmp/bus-failures.log
rm -f "$log"
mkdir -p /tmp/.config/orvanel
printf 'failure_log = "%s"\n[board.0]\nresource = "TCPIP0::127.0.0.1::5025::SOCKET"\n' "$log" \
  >/tmp/.config/orvanel/bridge.toml
status=0
orvanel-bridge-check >/tmp/bridge-check.log 2>&1 || status=$?
cat /tmp/bridge-check.log
[ "$status" -eq 1 ] || fail "orvanel-bridge-check ended with status $status where nothing answers"
grep -qxF "FAILED: connecting to the SCPI socket of 127.0.0.1 port 5025: Connection refused" \
  /tmp/bridge-check.log || fail "the check tool did not name the failed connection"

press_preset /tmp/orvanel-bridge.log orvanel-bridge
i=0
until grep -q "$(printf '\tibdev(')" "$log" 2>/dev/null; do
  i=$((i + 1)); [ $i -le 300 ] || fail "PRESET left no line in the bridge's failure log"; sleep 0.1
done
kill -0 "$app" 2>/dev/null || fail "the program ended"
if grep -q '^orvanel-bridge:' /tmp/orvanel-bridge.log; then
  fail "the launcher complained of good settings: $(cat /tmp/orvanel-bridge.log)"
fi
echo "bridge's failure log:"
cat "$log"
echo "PRESET went through the installed bridge"

# The fake gateway: the check tool reaches the analyzer behind it, and a PRESET through the
# bridge puts the preset's commands on the gateway's bus.
kill "$app"
wait "$app" || true
app=""
bus=/tmp/gateway/bus.tsv
[ -f "$bus" ] || fail "the fake gateway keeps no bus log at $bus"
printf '[board.0]\nresource = "TCPIP0::127.0.0.1::gpib0,8::INSTR"\n' >/tmp/.config/orvanel/bridge.toml
status=0
orvanel-bridge-check >/tmp/bridge-check.log 2>&1 || status=$?
cat /tmp/bridge-check.log
[ "$status" -eq 0 ] || fail "orvanel-bridge-check did not reach the fake gateway (status $status)"
grep -qxF 'Answer: SIMULATED,SPECTRUM ANALYZER,0,1.00' /tmp/bridge-check.log ||
  fail "the check tool did not show the analyzer's answer"
grep -qxF "The bridge reaches the analyzer." /tmp/bridge-check.log ||
  fail "the check tool did not say that the bridge reaches the analyzer"

# The check tool's own query is on the bus already: the click's lines follow it.
before=$(wc -l <"$bus")
press_preset /tmp/orvanel-bridge.log orvanel-bridge
i=0
until [ "$(tail -n +$((before + 1)) "$bus" | cut -f 1,2 | tr '\t' ' ')" = 'ibwrt "RFC RFC1"
ibwrt "IP"' ]; do
  i=$((i + 1)); [ $i -le 300 ] || fail "PRESET did not reach the gateway's bus: $(cat "$bus")"; sleep 0.1
done
kill -0 "$app" 2>/dev/null || fail "the program ended"
echo "PRESET went through the installed bridge to the fake gateway"
