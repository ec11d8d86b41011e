#!/usr/bin/env bash
# The Windows program on this machine: installs what is missing, cross-builds Orvanel.exe, the
# stand-in Gpib-32.dll and their tests for 32-bit Windows, and the setup program and the zip;
# checks the export names of the stand-in, of the bridge and of the tests' plain driver and the program's
# imports, and runs the tests under wine in a wine prefix of the build folder's own, windows on
# wine's null graphics driver; the end-to-end tests of the window, of the program on the plain
# driver and of the setup program have prefixes and X servers of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows

dir=${1:-build-windows}
# The fake instruments of a Linux build (a cross-build cannot make them), and --find's responder
# beside them, for the wine tests of the bridge against them.
host_fakes=$(scripts/host-fakes.sh "$dir")
# The same host build's reader of a trace's fields, for the scripts that look at a trace.
host_build=$(dirname "$(dirname "$host_fakes")")
host_trace_field=$host_build/tools/orvanel-trace-field
[ -x "$host_trace_field" ] || cmake --build "$host_build" --target orvanel_trace_field -j"$(nproc)" >&2
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DORVANEL_BUILD_UI=ON -DORVANEL_WERROR=ON -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DORVANEL_HOST_FAKES="$host_fakes" -DORVANEL_HOST_TRACE_FIELD="$host_trace_field" >/dev/null
cmake --build "$dir" -j"$(nproc)"
# The setup program and the zip, which the tests install and unpack.
scripts/windows-package.sh "$dir"

# The drivers' plain names, not the __stdcall decorations ("ibdev@24"): the stand-in's, and the
# tests' own plain driver's, which exports the six functions and nothing else.
check_exports() {
  local dll=$1 expected=$2 exports
  echo "== export names of $dll"
  exports=$(i686-w64-mingw32-objdump -p "$dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\t\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
  echo "$exports"
  if [ "$exports" != "$expected" ]; then
    echo "windows-test.sh: $dll exports '$exports', expected '$expected'" >&2
    exit 1
  fi
}
driver_functions="RegisterGpibGlobalsForThread UnregisterGpibGlobalsForThread"
check_exports "$dir/stand-in/Gpib-32.dll" "$driver_functions gpib_sim_reload ibdev ibonl ibrd ibwrt "
check_exports "$dir/plain-driver/Gpib-32.dll" "$driver_functions ibdev ibonl ibrd ibwrt "
check_exports "$dir/recorder/Gpib-32.dll" "$driver_functions gpib_sim_reload ibdev ibonl ibrd ibwrt "
# The bridge exports what a Windows driver does and nothing else; its check tool is a console
# program.
check_exports "$dir/bridge/Gpib-32.dll" "$driver_functions ibdev ibonl ibrd ibwrt "
# Read whole first: grep -q would end the pipe early, and objdump's broken pipe fail it.
check_header=$(i686-w64-mingw32-objdump -p "$dir/bridge/orvanel-bridge-check.exe")
if ! grep -q 'Subsystem.*(Windows CUI)' <<<"$check_header"; then
  echo "windows-test.sh: orvanel-bridge-check.exe is not a console program" >&2
  exit 1
fi

# A 32-bit GUI program that needs nothing beside it: only the system's own libraries.
echo "== imports of Orvanel.exe"
program="$dir/ui/win32/Orvanel.exe"
header=$(i686-w64-mingw32-objdump -p "$program")
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$header" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
echo "$imports"
for library in $imports; do
  case "$library" in
    kernel32.dll | user32.dll | gdi32.dll | ole32.dll | oleaut32.dll | oleacc.dll | winmm.dll | \
      msvcrt.dll | comctl32.dll | advapi32.dll) ;;
    *) echo "windows-test.sh: Orvanel.exe imports '$library', not a system library" >&2; exit 1 ;;
  esac
done
if ! grep -q '^Magic[[:space:]]*010b' <<<"$header" || ! grep -q 'Subsystem.*(Windows GUI)' <<<"$header"; then
  echo "windows-test.sh: Orvanel.exe is not a 32-bit Windows GUI program" >&2
  exit 1
fi
# The file header's flag that lets a 32-bit program use 4 GB of address space on a 64-bit system.
if ! sed -n '/^Characteristics/,/^$/p' <<<"$header" | grep -q 'large address aware'; then
  echo "windows-test.sh: Orvanel.exe is not marked large-address-aware" >&2
  exit 1
fi

# Wine's quiet environment, for every test that runs under it.
# shellcheck source=tests/harness/wine.lib.sh
source tests/harness/wine.lib.sh
export WINEPREFIX="$PWD/$dir/wine-prefix"
# One server for the whole run, started here and stopped on every way out, so that none is left
# behind holding the caller's output open.
trap 'bash tests/harness/wine_prefix.sh "$WINEPREFIX" stop' EXIT
bash tests/harness/wine_prefix.sh "$WINEPREFIX" 96

echo "== tests under wine"
(cd "$dir" && ctest -j"$(nproc)" --output-on-failure --timeout 300)
