#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with loopback up and nothing else: the fake
# instruments listen there (the port mapper on port 111 too) and never meet another service of
# the machine, and nothing a test sends can leave loopback. With --mount, in a mount namespace of
# its own too, for a test that mounts what it needs. As root, or where user namespaces are
# allowed (then as root inside one of its own); where no namespace can be made it says so and
# ends with status 77, which a test that may be skipped there names as its skip code.
#
# Inside, ORVANEL_OWN_NETWORK names the namespace as /proc/self/ns/net reads, so that a script
# and its children can tell that they run in it (netns.lib.sh).
#
# usage: netns.sh [--mount] COMMAND [ARGUMENT...]
set -euo pipefail

more=()
if [ "${1:-}" = --mount ]; then
    more=(--mount --propagation private)
    shift
fi
if [ $# -eq 0 ]; then
    echo "usage: netns.sh [--mount] COMMAND [ARGUMENT...]" >&2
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
    ORVANEL_OWN_NETWORK=$(readlink /proc/self/ns/net)
    export ORVANEL_OWN_NETWORK
    exec "$@"
fi
if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    echo "netns.sh: unshare (util-linux) and ip (iproute2) are needed" >&2
    exit 1
fi
user=()
[ "$(id -u)" -eq 0 ] || user=(--map-root-user)
if ! unshare "${user[@]}" --net "${more[@]}" true 2>/dev/null; then
    echo "netns.sh: cannot make a network namespace (run as root, or allow user namespaces)" >&2
    exit 77
fi
ORVANEL_NETNS_INSIDE=1 exec unshare "${user[@]}" --net "${more[@]}" -- "$0" "$@"
