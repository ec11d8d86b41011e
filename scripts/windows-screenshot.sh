#!/usr/bin/env bash
# Makes docs/windows.png: the Windows program under wine, after a PRESET and a spurious table on
# the simulated analyzer, in an X server of its own. Installs what is missing and cross-builds
# first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-windows
scripts/windows-package.sh "$dir" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-windows-shot-XXXXXX")
# shellcheck source=tests/harness/x_session.lib.sh
source tests/harness/x_session.lib.sh
# shellcheck source=tests/harness/wine_session.lib.sh
source tests/harness/wine_session.lib.sh
# A script, not a test: its failures go to the error output.
fail() {
    echo "windows-screenshot: $*" >&2
    show_logs >&2
    exit 1
}
trap 'stop_wine; stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
clipboard_program=$dir/tests/clipboard_text.exe

need_tools Xvfb openbox xdotool xprop xwininfo import
start_x_session
start_wine "$dir/wine-screenshot"
folder="$work/Simulated Analyzer"
mkdir -p "$folder"
cp "$dir/ui/win32/Orvanel.exe" "$dir/stand-in/Gpib-32.dll" "$folder/"
start_windows_program "$folder/Orvanel.exe"
click Command1; operation_done
click Command2; operation_done
mkdir -p docs
shoot_window docs/windows.png
close_window
echo docs/windows.png
