# shellcheck shell=bash
# A wine prefix and its server, for every test and benchmark that runs a Windows program: a
# prefix booted once, copied where each run needs a server of its own (wine's sockets, registry
# and desktop process live in the server), the server started here and stopped on every way
# out. Sourced; it sets wine's quiet environment: no debug channels, no Mono or Gecko prompts, no
# desktop entries written into $HOME.

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Why the last wine_prefix_boot failed.
wine_failure=

# Starts the server of prefix WINEPREFIX. Persistent and with its output going nowhere: a server
# that a wine command starts itself keeps that command's output open, and whoever waits on that
# output waits on the server.
wine_server_start() { wineserver -p </dev/null >/dev/null 2>&1; }

# Ends every wine process of each prefix given and its server; a name that is no folder is passed
# over (an empty one would mean the user's own prefix).
wine_server_stop() {
    local prefix
    for prefix in "$@"; do
        [ -d "$prefix" ] || continue
        WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1 || true
        WINEPREFIX=$prefix wineserver -w </dev/null >/dev/null 2>&1 || true
    done
}

# Makes prefix $1 where it is missing and boots it, its server started here and left running;
# WINEPREFIX names it from then on. The boot's own words go to file $2, if given. Fails, with
# the reason in wine_failure.
wine_prefix_boot() {
    mkdir -p "$1"
    # Wine takes an absolute prefix only.
    WINEPREFIX=$(cd "$1" && pwd)
    export WINEPREFIX
    # A server that a killed run of this prefix left behind would keep that run's display, or
    # make the new one refuse to start.
    wine_server_stop "$WINEPREFIX"
    if ! wine_server_start; then
        wine_failure="the wine server of $WINEPREFIX did not start"
        return 1
    fi
    if ! wine wineboot --init </dev/null >"${2:-/dev/null}" 2>&1; then
        wine_failure="wineboot could not set up $WINEPREFIX"
        [ -z "${2:-}" ] || wine_failure+=": $(tail -n 5 "$2")"
        return 1
    fi
}

# Copy $2 of prefix $1, booted and with its server stopped: a run in the copy starts a server of
# its own.
wine_prefix_copy() {
    rm -rf "$2"
    cp -a "$1" "$2"
}

# A path of this machine as wine names it: the root is drive Z:.
windows_path() {
    local path=Z:$1
    printf '%s' "${path//\//\\}"
}
