# shellcheck shell=bash
# The Windows program under wine through the Windows bridge: what the wine tests of the bridge
# put in place of bridge_session.lib.sh's Linux helpers. Sourced after tests/harness/wine_session.lib.sh and
# bridge_session.lib.sh; the caller sets `program` (Orvanel.exe), `clipboard_program` and `work`.

program=${program:?the caller sets program before sourcing wine_bridge_session.lib.sh}
work=${work:?the caller sets work before sourcing wine_bridge_session.lib.sh}

# The log's text as the window's copy put it on the Windows clipboard, CR LF kept.
copied_to() { copy_windows_clipboard "$1" && [ -s "$1" ]; }

# Paths in the bridge's settings and variables as a Windows user writes them.
host_path() { windows_path "$1"; }

# The program from folder $1 holding it and driver $2, further variables as NAME=VALUE; sets
# `window`.
start_wine_program_on() {
    local folder=$1 driver=$2
    shift 2
    mkdir -p "$folder"
    cp "$program" "$driver" "$folder/"
    launch_windows_program "$folder/${program##*/}" "$@"
}

# The program beside bridge $1 (Gpib-32.dll) on the settings in $work/bridge.toml.
start_on_bridge() {
    start_wine_program_on "$work/Bridge" "$1" \
        "ORVANEL_BRIDGE_SETTINGS=$(host_path "$work/bridge.toml")"
}

# Wine's COM7 is the fake adapter's terminal.
serial_port_of() {
    ln -sfn "$1" "$WINEPREFIX/dosdevices/com7"
    printf COM7
}
