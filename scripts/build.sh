#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given), with Qt 6 unless QT_MAJOR=5.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
qt=${QT_MAJOR:-6}
extra=()
[ "$qt" = 5 ] && extra+=(-DORVANEL_QT_NAMES=Qt5)
# CMAKE_ARGS holds several options, one word each.
# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja "${extra[@]}" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"$(nproc)"
