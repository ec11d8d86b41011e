#!/usr/bin/env bash
# Installs what is missing for running, builds the program and the stand-in driver into
# build-run/, and opens the window on the stand-in. Without a display it says so before installing
# or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # The program's own words (ui/qt/main.cpp).
  echo "run.sh: no display to show the window on (DISPLAY is not set): log in with \"ssh -X\" to forward X; for VNC, use an X server that listens on loopback only (such as \"Xvnc -localhost\") through an SSH tunnel (\"ssh -L\"), not QT_QPA_PLATFORM=vnc, which cannot be bound to loopback and listens on every network interface without a password." >&2
  exit 1
fi
scripts/setup.sh run
# The program and the stand-in alone, in a build folder of their own: a test build's settings
# (its tests, its warnings as errors, a sanitizer) are not carried over.
dir=build-run
cmake -S . -B "$dir" -G Ninja -DORVANEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target orvanel gpib_sim
export LD_LIBRARY_PATH="$PWD/$dir/stand-in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$dir/ui/qt/orvanel"
