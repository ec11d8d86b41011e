# shellcheck shell=bash
# The X session of the end-to-end test and of the screenshot script: an X server of its own, a
# window manager, and the program on the stand-in driver. Sourced; the caller sets `work` (a
# folder of its own) and calls stop_started from its EXIT trap. A caller that reports failures
# otherwise than a test does defines its own `fail` after sourcing this.

started=()
program_pid=
trace=${work:?the caller sets work before sourcing x_session.lib.sh}/trace.tsv

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
    done
}

# The fields of a trace or a recording by their names, one line a call (orvanel-trace-field, which
# the test's environment names): trace_field [--only FUNCTION,...] FIELD,... FILE.
trace_field() { "${ORVANEL_TRACE_FIELD:?the test names the trace reader in ORVANEL_TRACE_FIELD}" "$@"; }

# Stops what was started, the last first.
stop_started() {
    local i
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[i]}" 2>/dev/null || true
        wait "${started[i]}" 2>/dev/null || true
    done
    started=()
    program_pid=
}

# Ends the test: what failed, what the programs said, status 1.
fail() {
    echo "FAIL: $*"
    show_logs
    exit 1
}

# What went wrong around a failure: the programs' own words and the end of the bus trace.
show_logs() {
    [ -z "${E2E_DEBUG:-}" ] || xwininfo -root -tree | head -40
    local f
    for f in "$work/program.log" "$work/openbox.log" "$work/xvfb.log"; do
        if [ -s "$f" ]; then
            echo "--- ${f##*/} (display ${DISPLAY:-none})"
            tail -n 10 "$f"
        fi
    done
    if [ -s "$trace" ]; then
        echo "--- last lines of the bus trace"
        tail -n 15 "$trace"
    fi
}

# Polls a condition for up to $1 seconds.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "$what: not within $seconds s"
        [ -z "$program_pid" ] || kill -0 "$program_pid" 2>/dev/null || fail "$what: the program ended"
        sleep 0.05
    done
}

# An X server and a window manager (it turns the close key into a close request).
start_x_session() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    started+=($!)
    wait_until 20 "the X server starting" test -s "$work/display"
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
    unset XAUTHORITY

    mkdir -p "$work/config"
    # Openbox runs its start-up command once it manages windows; a window mapped before then
    # would stay unmanaged and unmapped.
    XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
        openbox --sm-disable --startup "touch $work/wm-ready" \
        >"$work/openbox.log" 2>&1 &
    started+=($!)
    wait_until 20 "the window manager starting" test -e "$work/wm-ready"
}

# The program on the stand-in driver and the realistic analyzer, with a fresh trace, and any
# further arguments on its command line; sets `window` to its window, active and with the focus.
start_program() {
    local program=$1 stand_in=$2
    shift 2
    rm -f "$trace"
    connections=0
    [ -d "$work/runtime" ] || mkdir -m 700 "$work/runtime"
    (
        unset GPIB_SIM_SCENARIO
        export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
        export LD_LIBRARY_PATH=$stand_in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
        export GPIB_SIM_TRACE=$trace
        exec "$program" "$@"
    ) >"$work/program.log" 2>&1 &
    program_pid=$!
    started+=("$program_pid")
    await_window
}

# Waits for the started program's window "Spurious" and gives it the focus; sets `window`.
await_window() {
    wait_until 20 "the window \"Spurious\" showing" find_window
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    wait_until 10 "the window getting the focus" is_active
}

# Conditions for wait_until.
find_window() { window=$(xdotool search --onlyvisible --name '^Spurious$' 2>/dev/null | head -n 1) && [ -n "$window" ]; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]; }
offline_steps_reach() { [ "$(offline_steps)" -ge "$1" ]; }
has_ended() { ! kill -0 "$1" 2>/dev/null; }

offline_steps() {
    if [ -e "$trace" ]; then grep -c $'\tibonl\t0 0\t' "$trace" || true; else echo 0; fi
}

# Waits until the next connection has taken board 0 offline.
connections=0
operation_done() {
    connections=$((connections + 1))
    wait_until 30 "connection $connections ending" offline_steps_reach "$connections"
    # Let the window take the events that queued behind the operation.
    sleep 0.2
}

key() { xdotool key --clearmodifiers "$@"; }
type_text() { xdotool type --delay 30 "$1"; }
# Client-area positions: the centres of the four buttons and a point inside the log.
declare -A at=([Command1]="74 24" [Command2]="204 24" [Command3]="332 24" [Command4]="460 24"
               [txtRslt]="290 200")
click() {
    # The position is two words, x and y.
    # shellcheck disable=SC2086
    xdotool mousemove --window "$window" ${at[$1]} click 1
}

# Closes the window with the window manager's close key and waits for the program to end.
close_window() {
    key alt+F4
    local pid=$program_pid
    program_pid=
    wait_until 10 "the program ending after the close command" has_ended "$pid"
    local status=0
    wait "$pid" || status=$?
    # The caller reads the program's exit status here.
    # shellcheck disable=SC2034
    close_status=$status
}

# The window with the frame the window manager draws around it, as a picture in file $1.
shoot_window() {
    local left right top bottom geometry x y width height
    read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    geometry=$(xwininfo -id "$window")
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
    width=$(sed -n 's/.*Width: *//p' <<<"$geometry")
    height=$(sed -n 's/.*Height: *//p' <<<"$geometry")
    import -window root \
        -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" \
        +repage -strip "$1"
}
