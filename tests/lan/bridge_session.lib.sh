# shellcheck shell=bash
# The real program through the bridge against a fake instrument, in an X server of its own, inside
# the test's own network namespace. Sourced after tests/harness/x_session.lib.sh and fakes.lib.sh;
# the caller sets `program`, `bridge` (the bridge's folder), `stand_in` and `work`.

program=${program:?the caller sets program before sourcing bridge_session.lib.sh}
work=${work:?the caller sets work before sourcing bridge_session.lib.sh}

# Both helpers' logs when something fails.
fail() {
    echo "FAIL: $*"
    show_logs
    local f
    for f in "$work"/fake-*.err "$work"/failures.log; do
        [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 8 "$f"; }
    done
    exit 1
}

# The simulated analyzer in virtual time, behind the stand-in and behind every fake: every wait
# ends at its first poll, so the bus of a click is the same however fast the machine is.
# An analyzer that ends each answer with a line feed (and EOI) is the other scenario.
printf 'time = "virtual"\n' >"$work/eoi.toml"
printf 'time = "virtual"\n[model]\nterminator = "lf"\n' >"$work/lf.toml"
export GPIB_SIM_SCENARIO=$work/eoi.toml

# The program with its driver library from folder $1, further variables as NAME=VALUE after it;
# sets `window`.
start_program_on() {
    local library=$1
    shift
    [ -d "$work/runtime" ] || mkdir -m 700 "$work/runtime"
    (
        export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
        export LD_LIBRARY_PATH=$library${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
        local setting
        for setting in "$@"; do export "${setting?}"; done
        exec "$program"
    ) >"$work/program.log" 2>&1 &
    program_pid=$!
    started+=("$program_pid")
    await_window
}

# A path of this machine as the program and its bridge name it (wine_bridge_session.lib.sh gives
# the Windows one).
host_path() { printf '%s' "$1"; }

# The program on bridge folder $1 and the settings in $work/bridge.toml; sets `window`.
start_on_bridge() { start_program_on "$1" "ORVANEL_BRIDGE_SETTINGS=$work/bridge.toml"; }

# The serial port that leads to the fake adapter's terminal $1: on Linux the terminal itself.
serial_port_of() { printf '%s' "$1"; }

# The bridge's settings for board 0 at resource $1, with a failure log. The path as a TOML
# literal string, as a Windows user writes one.
write_settings() {
    {
        printf "failure_log = '%s'\n\n[board.0]\nresource = \"%s\"\n" \
            "$(host_path "$work/failures.log")" "$1"
        [ -z "${2:-}" ] || printf 'portmapper_port = %s\n' "$2"
    } >"$work/bridge.toml"
    rm -f "$work/failures.log"
}

# Devices taken offline so far, in the simulator's trace $1.
devices_offline() {
    if [ -e "$1" ]; then grep -cE $'\tibonl\t[1-9][0-9]* 0\t' "$1" || true; else echo 0; fi
}
offline_reach() { [ "$(devices_offline "$1")" -ge "$2" ]; }

# Clicks button $1 and waits until the device of click number $3 has gone offline in trace $2.
click_and_wait() {
    click "$1"
    wait_until "${4:-30}" "the click on $1 ending" offline_reach "$2" "$3"
    # The board goes offline after the device; let the window take what queued behind.
    sleep 0.3
}

# The log's whole text, copied out as a person does, into file $1.
copy_log_to() {
    click txtRslt
    key ctrl+a ctrl+c
    wait_until 15 "the log's text reaching the clipboard" copied_to "$1"
}
copied_to() { timeout 5 xclip -o -selection clipboard >"$1" 2>/dev/null && [ -s "$1" ]; }

# The analyzer's side of the bus in a stand-in trace, as a fake's bus log gives it.
bus_side() { trace_field --only ibwrt,ibrd function,data,result "$1"; }

# Row $1's bus and log, in $work/$2.bus and .log, against the stand-in's in $work/$3.bus and .log,
# and no failure in the bridge's log.
compare_with_stand_in() {
    local row=$1 run=$2 stand_in_run=$3
    diff -u "$work/$stand_in_run.bus" "$work/$run.bus" >"$work/bus.diff" ||
        fail "$row: the bus differs from the stand-in's:"$'\n'"$(head -n 40 "$work/bus.diff")"
    diff -u "$work/$stand_in_run.log" "$work/$run.log" >"$work/log.diff" ||
        fail "$row: the log differs from the stand-in's:"$'\n'"$(head -n 40 "$work/log.diff" | cat -A)"
    [ ! -s "$work/failures.log" ] || fail "$row: the bridge logged failures"
    # No click writes a "++" adapter's EEPROM.
    if [ -e "$work/$run.adapter" ] && grep -q '^EEPROM' "$work/$run.adapter"; then
        fail "$row: the adapter's EEPROM was written:"$'\n'"$(grep '^EEPROM' "$work/$run.adapter")"
    fi
    echo "ok   $row: the bus and the log of the four buttons as on the stand-in"
}

# The table's rows: kind, resource, the analyzer's answers' end, fake options. A socket
# instrument ends every answer with a line feed, which the bridge hands on as the instrument's:
# the analyzer that ends its answers so over GPIB too is the one to compare with. SERIAL stands
# for the serial port that leads to the fake adapter's terminal (serial_port_of gives it). The
# "++" adapter also as adapters really are (--adapter): one that restarts when its port opens,
# with a 64-byte input buffer, left in device mode, saving settings to its EEPROM (which no
# click may write), or without the end mark.
# shellcheck disable=SC2034 # read by the scripts that source this one
backends=(
    "vxi11-gateway|TCPIP0::127.0.0.1::gpib0,8::INSTR|eoi|"
    "vxi11-gateway|TCPIP0::127.0.0.1::gpib0,8::INSTR|lf|"
    "vxi11-instrument|TCPIP0::127.0.0.1::inst0::INSTR|eoi|"
    "scpi|TCPIP0::127.0.0.1::5025::SOCKET|lf|--port 5025"
    "prologix-tcp|PROLOGIX::127.0.0.1:1234|eoi|--port 1234"
    "prologix-tcp|PROLOGIX::127.0.0.1:1234|lf|--port 1234"
    "prologix-pty|PROLOGIX::SERIAL|eoi|"
    "prologix-pty|PROLOGIX::SERIAL|eoi|--adapter ar488,deaf-after-open,small-buffer"
    "prologix-tcp|PROLOGIX::127.0.0.1:1234|eoi|--port 1234 --adapter prologix,deaf-after-open,small-buffer,device-mode"
    "prologix-pty|PROLOGIX::SERIAL|lf|--adapter no-end-mark"
    "prologix-tcp|PROLOGIX::127.0.0.1:1234|eoi|--port 1234 --adapter no-end-mark"
)
row_count=0

# Starts the fake of table row $1, its bus log in $work/RUN.bus, its simulator's trace in .tsv
# and a "++" adapter's log in .adapter; sets `kind`, `ending`, `row`, `run` and `resource`.
start_row_fake() {
    local options adapter=()
    IFS='|' read -r kind resource ending options <<<"$1"
    row_count=$((row_count + 1))
    run=$row_count-$kind-$ending
    row="$kind ($ending)"
    [[ $options != *--adapter\ * ]] || row="$kind ($ending, ${options##*--adapter })"
    [[ $kind != prologix-* ]] || adapter=(--adapter-log "$work/$run.adapter")
    # Options are words.
    # shellcheck disable=SC2086
    GPIB_SIM_SCENARIO=$work/$ending.toml GPIB_SIM_TRACE=$work/$run.tsv \
        start_fake --kind "$kind" --bus-log "$work/$run.bus" "${adapter[@]}" $options
    # `ready` is the fake's ready line (fakes.lib.sh); `resource` goes to the caller.
    # shellcheck disable=SC2034,SC2154
    [ "$kind" != prologix-pty ] || resource=PROLOGIX::$(serial_port_of "$ready")
}
