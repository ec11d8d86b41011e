# shellcheck shell=bash
# A test script in a network namespace of its own (netns.sh). Sourced first; then
# `own_network [--mount] -- "$@"` runs the script again, with the same arguments, inside a new
# namespace, unless it already runs in the one that netns.sh made for it.

own_network() {
    local options=()
    while [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    [ "${ORVANEL_OWN_NETWORK:-}" != "$(readlink /proc/self/ns/net)" ] || return 0
    exec bash "${BASH_SOURCE[0]%/*}/netns.sh" "${options[@]}" bash "$0" "$@"
}
