#!/usr/bin/env bash
# Builds and checks the Debian package (scripts/package.sh), installs it into a fresh Debian 12
# root made with debootstrap (apt resolves its dependencies, recommendations left out), and runs
# the installed launchers there under Xvfb: the window must open, and a click on PRESET must reach
# the stand-in driver and take the device and the board offline again; the bridge's check tool
# and launcher must name the connection that fails, and the check tool must reach a fake gateway,
# in a network namespace of their own with only loopback. "--arch arm64" does the same with the
# arm64 package in an arm64 root, whose programs run under the emulator (scripts/setup.sh arm64
# registers it with the kernel).
#
# usage: package-test.sh [--arch arm64] [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=DEBIAN_MIRROR,ORVANEL_HOST_FAKES "$0" "$@"

# Inside the namespace: the fake gateway on loopback, outside the root (the host's build), the
# launchers' check inside it; the gateway's bus log lands in the root, where the check reads it.
if [ "${1:-}" = --in-namespace ]; then
  root=$2 fake=$3 work=$2/tmp/gateway
  mkdir -p "$work"
  # shellcheck source=tests/harness/fakes.lib.sh
  . tests/harness/fakes.lib.sh
  trap stop_fakes EXIT
  start_fake --kind vxi11-gateway --port 0 --bus-log "$work/bus.tsv"
  chroot "$root" /bin/sh /tmp/run-check.sh
  exit 0
fi

arch=()
if [ "${1:-}" = --arch ]; then
  arch=(--arch "${2:?usage: package-test.sh [--arch arm64] [FOLDER]}")
  shift 2
fi
debian_arch=${arch[1]:-$(dpkg --print-architecture)}
default_dir=build-package
[ "$debian_arch" = "$(dpkg --print-architecture)" ] || default_dir=build-package-$debian_arch
dir=${1:-$default_dir}
scripts/package.sh "${arch[@]}" "$dir"
deb=$(ls "$dir"/orvanel_*_"$debian_arch".deb)
fake=$(scripts/host-fakes.sh "$dir")
root="$PWD/$dir/debian-root"
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

unmount_all() {
  for m in "$root/dev/pts" "$root/proc"; do
    if mountpoint -q "$m"; then umount "$m" || echo "package-test.sh: cannot unmount $m" >&2; fi
  done
}
remove_root() {
  unmount_all
  # --one-file-system: whatever might still be mounted inside is left alone.
  rm -rf --one-file-system "$root"
}
trap unmount_all EXIT

echo "== fresh Debian 12 root ($debian_arch)"
remove_root
debootstrap --variant=minbase --arch="$debian_arch" bookworm "$root" "$mirror" \
  >"$dir/debootstrap.log" 2>&1 ||
  { tail -20 "$dir/debootstrap.log" >&2; echo "package-test.sh: debootstrap failed" >&2; exit 1; }
mount -t proc proc "$root/proc"
mount -t devpts devpts "$root/dev/pts" -o newinstance,ptmxmode=0666
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"

echo "== install $(basename "$deb") with apt"
chroot "$root" apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" xvfb xdotool xauth >"$dir/install.log" 2>&1 ||
  { tail -30 "$dir/install.log" >&2; echo "package-test.sh: the package did not install" >&2; exit 1; }

echo "== the installed launchers under Xvfb, in a network namespace of their own"
cp scripts/package-run-check.sh "$root/tmp/run-check.sh"
# The build's reader of a trace's fields, which the check reads the stand-in's trace with.
cp "$dir/tools/orvanel-trace-field" "$root/tmp/"
tests/harness/netns.sh "$PWD/scripts/package-test.sh" --in-namespace "$root" "$fake"
# Kept when something failed, for a look inside; 700 MB otherwise.
remove_root
