#!/usr/bin/env bash
# A wine prefix for the in-process tests: windows on wine's null graphics driver, at the given
# DPI. "wine_prefix.sh PREFIX DPI" makes it (or takes the one there) and leaves its server
# running for the tests that use it; "wine_prefix.sh PREFIX stop" ends the server.
set -euo pipefail
export WINEPREFIX=$1
stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
# The server started here, its output going nowhere, so that no test waits on it.
start() {
  if ! wineserver -p </dev/null >/dev/null 2>&1; then
    echo "wine_prefix.sh: wine's server for $WINEPREFIX did not start" >&2
    exit 1
  fi
}
if [ "$2" = stop ]; then
  stop
  exit 0
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
# A server left over from an earlier run of the prefix (a test run stopped by hand) would make
# the new one refuse to start.
stop
start
wine wineboot --init </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
# A test program that crashes ends with its backtrace on the error output, instead of waiting on
# a crash dialog that nobody can see.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$2" /f </dev/null >/dev/null 2>&1
value=$(wine reg query 'HKCU\Control Panel\Desktop' /v LogPixels </dev/null 2>/dev/null | tr -d '\r')
# The process that draws the shared desktop was started by the prefix's first boot, before the
# settings above, on the X driver: with no display its desktop has no window, and every window
# made on it fails. Booted again, it reads them; the boot, not the first test, starts wine's
# own processes, which would otherwise keep that test's output open.
stop
start
wine wineboot </dev/null >/dev/null 2>&1
case "$value" in
  *"0x$(printf '%x' "$2")"*) echo "$WINEPREFIX: null graphics driver, $2 dpi" ;;
  *) echo "wine_prefix.sh: LogPixels is not $2 in $WINEPREFIX" >&2; exit 1 ;;
esac
