#!/usr/bin/env bash
# Installs with apt-get what the build and the tests need; skips what is present.
# Extra groups as arguments: "windows" (cross-build, wine, the setup program and the zip),
# "package" (the .deb and its checks), "bench" (the benchmarks' instruction counts and the clients
# the bridge is held against). "run" alone installs only what building and running the
# program on the stand-in needs (scripts/run.sh): no Qt 5, no Clang, no test or lint tools.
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
foreign_arch=""
for group in "$@"; do
  case $group in
    windows)
      # wine32 is an i386 package: the program and its driver are 32-bit.
      foreign_arch=i386
      packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32:i386
        nsis zip unzip)
      ;;
    package) packages+=(file dpkg-dev lintian desktop-file-utils appstream debootstrap) ;;
    bench) packages+=(valgrind liblxi-dev python3-pyvisa-py) ;;
    *) echo "setup.sh: unknown group '$group' (known: run, windows, package, bench)" >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
update_needed=0
if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
  $sudo dpkg --add-architecture "$foreign_arch"
  update_needed=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ $update_needed -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
