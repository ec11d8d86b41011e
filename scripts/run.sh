#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window on the stand-in driver. Without a
# display it says so before installing or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # The program's own words (ui/qt/main.cpp).
  echo "run.sh: no display to show the window on (DISPLAY is not set): log in with \"ssh -X\" to forward X; for VNC, use an X server that listens on loopback only (such as \"Xvnc -localhost\") through an SSH tunnel (\"ssh -L\"), not QT_QPA_PLATFORM=vnc, which cannot be bound to loopback and listens on every network interface without a password." >&2
  exit 1
fi
scripts/setup.sh
scripts/build.sh build
export LD_LIBRARY_PATH="$PWD/build/stand-in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec build/ui/qt/orvanel
