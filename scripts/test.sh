#!/usr/bin/env bash
# Installs what is missing, builds with Qt 6 and with Qt 5, and runs every test of both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
status=0
for qt in 6 5; do
  dir=build-test-qt$qt
  echo "== build and test with Qt $qt"
  QT_MAJOR=$qt scripts/build.sh "$dir"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest -j"$jobs" --output-on-failure --timeout 300) || status=1
done
exit $status
