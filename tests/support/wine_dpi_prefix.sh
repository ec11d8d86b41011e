#!/usr/bin/env bash
# A wine prefix of its own at the given DPI: "wine_dpi_prefix.sh PREFIX DPI" makes it and leaves
# its server running for the tests that use it; "wine_dpi_prefix.sh PREFIX stop" ends the server.
set -euo pipefail
export WINEPREFIX=$1
if [ "$2" = stop ]; then
  wineserver -k 2>/dev/null || true
  exit 0
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
# The server started here, its output going nowhere, so that no test waits on it.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot --init </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$2" /f </dev/null >/dev/null 2>&1
value=$(wine reg query 'HKCU\Control Panel\Desktop' /v LogPixels </dev/null 2>/dev/null | tr -d '\r')
echo "$value"
case "$value" in
  *"0x$(printf '%x' "$2")"*) ;;
  *) echo "wine_dpi_prefix.sh: LogPixels is not $2 in $WINEPREFIX" >&2; exit 1 ;;
esac
