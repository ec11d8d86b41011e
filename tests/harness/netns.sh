#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with loopback up and nothing else: the fake
# instruments listen there (the port mapper on port 111 too) and never meet another service of
# the machine, and nothing a test sends can leave loopback. As root, or where user namespaces are
# allowed (then as root inside one of its own).
#
# usage: netns.sh COMMAND [ARGUMENT...]
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: netns.sh COMMAND [ARGUMENT...]" >&2
    exit 2
fi
if [ "${ORVANEL_NETNS_INSIDE:-}" = 1 ]; then
    ip link set lo up
    # Only loopback: a route anywhere else would be a fault of the harness.
    if ip -o link show | grep -qv ': lo:'; then
        echo "netns.sh: the namespace has an interface besides loopback" >&2
        exit 1
    fi
    unset ORVANEL_NETNS_INSIDE
    exec "$@"
fi
if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    echo "netns.sh: unshare (util-linux) and ip (iproute2) are needed" >&2
    exit 1
fi
user=()
[ "$(id -u)" -eq 0 ] || user=(--map-root-user)
status=0
ORVANEL_NETNS_INSIDE=1 unshare "${user[@]}" --net -- "$0" "$@" || status=$?
if [ "$status" -ne 0 ] && ! unshare "${user[@]}" --net true 2>/dev/null; then
    echo "netns.sh: cannot make a network namespace (run as root, or allow user namespaces)" >&2
fi
exit "$status"
