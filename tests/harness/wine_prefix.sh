#!/usr/bin/env bash
# A wine prefix for the in-process tests: windows on wine's null graphics driver, at the given
# DPI. "wine_prefix.sh PREFIX DPI" makes it (or takes the one there) and leaves its server
# running for the tests that use it; "wine_prefix.sh PREFIX stop" ends the server.
set -euo pipefail
# shellcheck source=tests/harness/wine.lib.sh
source "$(dirname "$0")/wine.lib.sh"
if [ "$2" = stop ]; then
  wine_server_stop "$1"
  exit 0
fi
wine_prefix_boot "$1" || { echo "wine_prefix.sh: $wine_failure" >&2; exit 1; }
set_value() { wine reg add "$@" /f </dev/null >/dev/null 2>&1; }
set_value 'HKCU\Software\Wine\Drivers' /v Graphics /d null
# A test program that crashes ends with its backtrace on the error output, instead of waiting on
# a crash dialog that nobody can see.
set_value 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
set_value 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$2"
value=$(wine reg query 'HKCU\Control Panel\Desktop' /v LogPixels </dev/null 2>/dev/null | tr -d '\r')
# The process that draws the shared desktop was started by the prefix's first boot, before the
# settings above, on the X driver: with no display its desktop has no window, and every window
# made on it fails. Booted again, it reads them; the boot, not the first test, starts wine's
# own processes, which would otherwise keep that test's output open.
wine_server_stop "$WINEPREFIX"
wine_server_start || { echo "wine_prefix.sh: wine's server for $WINEPREFIX did not start" >&2; exit 1; }
wine wineboot </dev/null >/dev/null 2>&1
case "$value" in
  *"0x$(printf '%x' "$2")"*) echo "$WINEPREFIX: null graphics driver, $2 dpi" ;;
  *) echo "wine_prefix.sh: LogPixels is not $2 in $WINEPREFIX" >&2; exit 1 ;;
esac
