#!/usr/bin/env bash
# Builds the Windows setup program and the portable zip into build-windows/ (or the folder
# given): Orvanel-1.00-setup.exe and Orvanel-1.00-win32.zip. Installs what is missing and
# cross-builds the program first; scripts/windows-test.sh calls it and tests both under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows

dir=${1:-build-windows}
# A folder that an earlier run configured without the window keeps that setting unless told.
configure=(-DORVANEL_BUILD_UI=ON)
[ -f "$dir/CMakeCache.txt" ] || configure+=(-G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)
cmake -S . -B "$dir" "${configure[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target windows_package
ls -l "$dir"/Orvanel-*-setup.exe "$dir"/Orvanel-*-win32.zip
