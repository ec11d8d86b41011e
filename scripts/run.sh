#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window on the stand-in driver. Without a
# display it says so before installing or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display to show the window on (DISPLAY is not set): log in with \"ssh -X\" to forward X, or run with QT_QPA_PLATFORM=vnc and view the window with a VNC viewer on port 5900." >&2
  exit 1
fi
scripts/setup.sh
scripts/build.sh build
export LD_LIBRARY_PATH="$PWD/build/stand-in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec build/ui/qt/orvanel
