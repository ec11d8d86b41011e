#!/usr/bin/env bash
# Installs with apt-get what the build and the tests need; skips what is present.
# Extra groups as arguments: "windows" (cross-build, wine, the setup program and the zip),
# "package" (the .deb and its checks), "bench" (the benchmarks' instruction counts and the clients
# the bridge is held against), "arm64" (the cross-build for arm64, its libraries and the emulator
# that runs its tests; the emulator is registered with the kernel where it allows). "run" alone
# installs only what building and running the program on the stand-in needs (scripts/run.sh): no
# Qt 5, no Clang, no test or lint tools.
set -euo pipefail

run_packages=(cmake ninja-build g++ qt6-base-dev libtomlplusplus-dev)
test_packages=(
  pkg-config qtbase5-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xdotool xclip xauth
  openbox imagemagick x11-utils
  clang-format-14 shellcheck
  iproute2 lxi-tools python3-pyvisa-py python3-zeroconf
)
if [ "${1:-}" = run ]; then
  [ $# -eq 1 ] || { echo "setup.sh: \"run\" takes no other group" >&2; exit 2; }
  shift
  packages=("${run_packages[@]}")
else
  packages=("${run_packages[@]}" "${test_packages[@]}")
fi
foreign_archs=()
register_emulator=0
for group in "$@"; do
  case $group in
    windows)
      # wine32 is an i386 package: the program and its driver are 32-bit.
      foreign_archs+=(i386)
      packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32:i386
        nsis zip unzip)
      ;;
    package) packages+=(file dpkg-dev lintian desktop-file-utils appstream debootstrap) ;;
    bench) packages+=(valgrind liblxi-dev python3-pyvisa-py) ;;
    arm64)
      # The libraries the program and the tests link, and the window system's plugins that they
      # load, in their arm64 builds; GoogleTest from its sources, built by the cross compiler.
      foreign_archs+=(arm64)
      register_emulator=1
      packages+=(crossbuild-essential-arm64 qemu-user-static googletest
        qt6-base-dev:arm64 qt6-qpa-plugins:arm64 libtomlplusplus-dev:arm64)
      ;;
    *)
      echo "setup.sh: unknown group '$group' (known: run, windows, package, bench, arm64)" >&2
      exit 2
      ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
update_needed=0
for arch in "${foreign_archs[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
    update_needed=1
  fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $update_needed -eq 1 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
      --no-install-recommends "${missing[@]}"
  fi
fi

# The kernel runs an arm64 program through the emulator, so that a test script, a test that
# starts itself again and a Debian root of arm64 packages run them as they would run a host's.
# The rule is Debian's own (qemu-user-static's); its F flag opens the emulator now, so that it is
# found inside a chroot as well. Only root may register it, and only where the kernel has
# binfmt_misc; without it the arm64 tests cannot run, and scripts/arm64-test.sh says so.
register_arm64_emulator() {
  local misc=/proc/sys/fs/binfmt_misc rule=/usr/lib/binfmt.d/qemu-aarch64.conf
  [ -e "$misc/qemu-aarch64" ] && return 0
  if ! mountpoint -q "$misc"; then
    $sudo mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null ||
      { echo "setup.sh: the kernel offers no binfmt_misc; arm64 programs will not run here" >&2; return 0; }
  fi
  grep -v '^#' "$rule" | $sudo tee "$misc/register" >/dev/null ||
    echo "setup.sh: the kernel refused the arm64 emulator's rule ($rule)" >&2
}
[ $register_emulator -eq 0 ] || register_arm64_emulator
