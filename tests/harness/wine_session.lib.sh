# shellcheck shell=bash
# work, trace and clipboard_program come from the caller and from x_session.lib.sh.
# shellcheck disable=SC2154
# Wine inside the X session of x_session.lib.sh: a prefix of the caller's own and a wine server of
# its own. Sourced after x_session.lib.sh; the caller calls start_x_session first (wine's desktop
# process keeps the display it started with) and stop_wine in its EXIT trap before stop_started.

# shellcheck source=tests/harness/wine.lib.sh
source "${BASH_SOURCE[0]%/*}/wine.lib.sh"

wine_running=

# Starts the wine server of prefix $1 (made when missing) and brings the prefix up to date.
start_wine() {
    need_tools wine wineserver
    # Stopped by stop_wine from here on, however far the boot gets.
    wine_running=1
    wine_prefix_boot "$1" "$work/wineboot.log" || fail "$wine_failure"
}

# Ends every wine process of the prefix and its server.
stop_wine() {
    [ -n "$wine_running" ] || return 0
    wine_running=
    wine_server_stop "${WINEPREFIX:-}"
}

# Starts Windows program $1 with a fresh trace and an empty clipboard, from a current folder that
# holds no driver; sets `window` as start_program does. The driver beside it writes its trace to
# the file that variable $2 names: the stand-in's GPIB_SIM_TRACE (the analyzer model, no
# scenario) unless another is given.
start_windows_program() {
    local program=$1 trace_variable=${2:-GPIB_SIM_TRACE}
    rm -f "$trace"
    # x_session.lib.sh's operation_done counts on from here.
    # shellcheck disable=SC2034
    connections=0
    launch_windows_program "$program" -GPIB_SIM_SCENARIO -GPIB_SIM_TRACE \
        "$trace_variable=$(windows_path "$trace")"
}

# Starts Windows program $1 with an empty clipboard, from a current folder that holds no
# driver, with the variables after it set (NAME=VALUE) or unset (-NAME); sets `window`.
launch_windows_program() {
    local program=$1
    shift
    wine "$clipboard_program" --empty >/dev/null 2>&1 || fail "the clipboard could not be emptied"
    mkdir -p "$work/elsewhere"
    (
        local setting
        for setting in "$@"; do
            if [[ $setting == -* ]]; then unset "${setting#-}"; else export "${setting?}"; fi
        done
        cd "$work/elsewhere" || exit 1
        exec wine "$program"
    ) >"$work/program.log" 2>&1 &
    program_pid=$!
    started+=("$program_pid")
    await_window
}

# The clipboard's text exactly, CR LF kept, into file $1; fails while there is none.
# $clipboard_program is the tests' clipboard_text.exe.
copy_windows_clipboard() {
    timeout 10 wine "$clipboard_program" >"$1" 2>/dev/null
}

# The log's text for every_input.lib.sh, as the window's copy put it on the clipboard. Wine hands the
# X selection LF alone, so the clipboard's own text, CR LF kept, is read instead.
copy_log() { copy_windows_clipboard "$1"; }
