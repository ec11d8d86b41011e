#!/bin/sh
# Runs inside the Debian root that scripts/package-test.sh makes: opens the installed launcher in
# a fresh X server, clicks PRESET and reads the stand-in's trace. Ends everything it started.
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
  for log in /tmp/xvfb.log /tmp/orvanel.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }
  done
  exit 1
}

# The stand-in must stay off the system's library path, so that a real driver always wins.
if ldconfig -p | grep -q 'libgpib\.so'; then
  fail "the stand-in driver is on the system's library path"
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

GPIB_SIM_TRACE=$trace orvanel-simulated >/tmp/orvanel.log 2>&1 &
app=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Spurious$' | head -n 1) ||
  fail "the window \"Spurious\" did not open"
echo "window $window is open: $(xdotool getwindowname "$window")"

# PRESET lies at 24,8 and is 101 by 33 pixels.
xdotool mousemove --window "$window" 74 24 click 1
i=0
until grep -q "$(printf '\tibonl\t0 0\t')" "$trace" 2>/dev/null; do
  i=$((i + 1)); [ $i -le 300 ] || fail "PRESET did not end with the board offline"; sleep 0.1
done
kill -0 "$app" 2>/dev/null || fail "the program ended"

echo "stand-in trace:"
cut -f 3-6 "$trace"
calls=$(cut -f 3,5 "$trace" | tr '\t' ' ')
# The stand-in exports no thread registration, as a Linux driver: the first call is the open.
expected='ibdev -
ibwrt "RFC RFC1"
ibwrt "IP"
ibonl -
ibonl -'
[ "$calls" = "$expected" ] || fail "unexpected driver calls after PRESET"
echo "PRESET went through the installed stand-in driver"
