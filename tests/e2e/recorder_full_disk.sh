#!/usr/bin/env bash
# The recorder on a full disk: recorder_test's FullDisk cases in a mount namespace of their own,
# with a file system of one page (tmpfs) for the recording, which the session fills. As root, or
# where user namespaces are allowed (then as root inside one of its own). Nothing is mounted
# outside the namespace. With a wine prefix, the Windows test program under wine, whose server
# is started inside the namespace, since it opens the files.
#
# usage: recorder_full_disk.sh TEST_PROGRAM [WINE_PREFIX]
set -euo pipefail

if [ "${1:-}" != --inside ]; then
    user=()
    [ "$(id -u)" -eq 0 ] || user=(--map-root-user)
    status=0
    unshare "${user[@]}" --mount --propagation private -- bash "$0" --inside "$@" || status=$?
    if [ "$status" -ne 0 ] && ! unshare "${user[@]}" --mount true 2>/dev/null; then
        echo "recorder_full_disk.sh: cannot make a mount namespace (run as root, or allow user namespaces)" >&2
    fi
    exit "$status"
fi
test_program=$2 prefix=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/harness/wine.lib.sh
source "$here/../harness/wine.lib.sh"
disk=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-full-disk-XXXXXX")
finish() {
    [ -z "$prefix" ] || bash "$here/../harness/wine_prefix.sh" "$prefix" stop
    umount "$disk" 2>/dev/null || true
    rmdir "$disk"
}
trap finish EXIT
mount -t tmpfs -o "size=$(getconf PAGESIZE),mode=0700" orvanel-full-disk "$disk"
if [ -n "$prefix" ]; then
    bash "$here/../harness/wine_prefix.sh" "$prefix" 96
    ORVANEL_FULL_DISK=$(windows_path "$disk") WINEPREFIX=$prefix \
        wine "$test_program" --gtest_filter='FullDisk.*'
else
    ORVANEL_FULL_DISK=$disk "$test_program" --gtest_filter='FullDisk.*'
fi
