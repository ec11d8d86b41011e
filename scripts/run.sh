#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window on the stand-in driver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
export LD_LIBRARY_PATH="$PWD/build/stand-in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec build/ui/qt/orvanel
