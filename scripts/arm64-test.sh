#!/usr/bin/env bash
# The arm64 build on this machine (a Raspberry Pi's, with a 64-bit Debian 12): installs what is
# missing, cross-builds the program, the drivers of ours and their tests for arm64 into
# build-arm64/ (or the folder given) and runs every test under the user-mode emulator: the
# in-process tests, the window's end-to-end tests (the arm64 program on the host's Xvfb, driven by
# xdotool), the bridge's back ends and fault table against the fake instruments, each in a
# network namespace of its own with only loopback; then the arm64 Debian package, installed into
# a fresh arm64 Debian 12 root (scripts/package-test.sh --arch arm64).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh arm64 package

dir=${1:-build-arm64}
# Test scripts run the arm64 programs as they are, tests start themselves again, and the Debian
# root is all arm64: the kernel must hand such a program to the emulator.
if [ "$(head -n 1 /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null)" != enabled ]; then
  echo "arm64-test.sh: the kernel does not run arm64 programs through the emulator: as root," \
    "on a kernel with binfmt_misc, scripts/setup.sh arm64 registers it" >&2
  exit 1
fi
# Every arm64 process takes its loader and C library from the system's multiarch root, one
# package's; a library root in the environment would reach each of them.
unset QEMU_LD_PREFIX

cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DORVANEL_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"

# Where the emulator mixes two builds of the C library (the cross compiler's loader before
# multiarch's libraries), a process that forks never ends and every test that forks would wait out
# its time-out: a few of them first, each bounded far above the second or so it takes.
check=$(realpath "$dir")/fork-check.log
if ! (cd "$dir" && ctest -R '^AllRefusals/RegistrationRefused' -j4 --timeout 120 >"$check" 2>&1) &&
  grep -q 'Timeout' "$check"; then
  cat "$check" >&2
  echo "arm64-test.sh: a test that forks did not end under the emulator: its loader and C" \
    "library must be one build, the system's (no -L or QEMU_LD_PREFIX naming the cross" \
    "compiler's root)" >&2
  exit 1
fi

# The emulator (Debian 12's qemu 7.2) does not implement the socket option IP_MULTICAST_IF:
# setsockopt answers "Protocol not available". The check tool's --find sets it on each of its
# datagram sockets and the tests' mDNS responder on its own, so these two tests can only run on an
# arm64 kernel; every other test runs here.
unemulated='^(FindNetwork\.AFloodOfAnswersEndsOnTimeAndIsListedInPart|lan_find)$'
echo "== the arm64 tests under the emulator (all but the multicast ones: $unemulated)"
status=0
(cd "$dir" && QT_QPA_PLATFORM=offscreen ctest -j"$(nproc)" --output-on-failure --timeout 300 \
  -E "$unemulated") || status=1

echo "== the arm64 Debian package, installed into a fresh arm64 Debian 12 root"
bash scripts/package-test.sh --arch arm64 || status=1
exit $status
