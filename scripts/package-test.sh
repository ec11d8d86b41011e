#!/usr/bin/env bash
# Builds and checks the Debian package (scripts/package.sh), installs it into a fresh Debian 12
# root made with debootstrap (apt resolves its dependencies, recommendations left out), and runs
# the installed launchers there under Xvfb: the window must open, and a click on PRESET must reach
# the stand-in driver and take the device and the board offline again; the bridge's check tool
# and launcher must fail to connect in the namespace of their own, and say so.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=DEBIAN_MIRROR "$0" "$@"

dir=${1:-build-package}
scripts/package.sh "$dir"
deb=$(ls "$dir"/orvanel_*.deb)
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

echo "== fresh Debian 12 root"
remove_root
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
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
unshare -n chroot "$root" /bin/sh /tmp/run-check.sh
# Kept when something failed, for a look inside; 700 MB otherwise.
remove_root
