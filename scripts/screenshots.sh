#!/usr/bin/env bash
# Makes docs/*.png: the window after one run of each button, on the realistic simulated analyzer,
# in an X server of its own. Installs what is missing and builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-shots-XXXXXX")
# shellcheck source=tests/harness/x_session.lib.sh
source tests/harness/x_session.lib.sh
# A script, not a test: its failures go to the error output.
fail() {
    echo "screenshots: $*" >&2
    show_logs >&2
    exit 1
}
trap 'stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

need_tools Xvfb openbox xdotool xprop xwininfo import
start_x_session
mkdir -p docs
for shot in Command1:preset Command2:spurious-table Command3:harmonics Command4:fixed-frequency; do
    button=${shot%%:*}
    name=${shot#*:}
    start_program build/ui/qt/orvanel build/stand-in
    click "$button"
    operation_done
    shoot_window "docs/$name.png"
    close_window
    echo "docs/$name.png"
done
