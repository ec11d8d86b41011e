#!/usr/bin/env bash
# Installs what is missing and runs every test: the house style's checks, the Linux tests built with Qt 6 and with Qt 5,
# all of them again under the sanitizers, a short run of each fuzz target, then the Windows core
# under wine, the Debian package installed into a fresh Debian 12 root, and the arm64 build's
# tests and package under the emulator. Each part runs even if one before it failed.
# "scripts/test.sh linux" stops after the Linux tests and the fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scope=${1:-all}
case $scope in
  all | linux) ;;
  *) echo "usage: scripts/test.sh [linux]" >&2; exit 2 ;;
esac
scripts/setup.sh

jobs=$(nproc)
status=0
echo "== the house style (scripts/check-style.sh)"
bash scripts/check-style.sh || status=1

# Every build of this script treats a compiler warning as an error; a failed build fails its part
# and the next part still runs.
werror=-DORVANEL_WERROR=ON
built() {
  "$@" && return 0
  echo "scripts/test.sh: the build failed (see above); its tests do not run" >&2
  status=1
  return 1
}
for qt in 6 5; do
  dir=build-test-qt$qt
  echo "== build and test with Qt $qt"
  built env QT_MAJOR=$qt CMAKE_ARGS=$werror scripts/build.sh "$dir" || continue
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest -j"$jobs" --output-on-failure --timeout 300) || status=1
done

# The same tests again under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer;
# the build's test discovery runs the executables too, hence the options before the build.
echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer (Qt 6)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
if built env CMAKE_ARGS="$werror -DORVANEL_SANITIZE=address,undefined" scripts/build.sh build-test-asan; then
  (cd build-test-asan && QT_QPA_PLATFORM=offscreen ctest -j"$jobs" --output-on-failure --timeout 600) ||
    status=1
fi

echo "== a short run of each fuzz target"
scripts/fuzz.sh 10 || status=1

if [ "$scope" = all ]; then
  echo "== the Windows core under wine"
  bash scripts/windows-test.sh || status=1
  echo "== the Debian package, installed into a fresh Debian 12 root"
  bash scripts/package-test.sh || status=1
  echo "== the arm64 build under the emulator, and its Debian package"
  bash scripts/arm64-test.sh || status=1
fi

[ $status -eq 0 ] && echo "scripts/test.sh: every part passed" || echo "scripts/test.sh: a part failed (see above)"
exit $status
