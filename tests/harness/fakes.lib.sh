# shellcheck shell=bash
# The programs a network test starts and waits for: the fake instruments, and any peer of the
# test's own that says when it is ready. Each is ready once its first line on standard output is
# whole, ended by a line feed (a fake prints its port there, a peer its terminal's path or just
# "ready"); that line comes within ready_seconds, or the test fails, as it does when the program
# ends first. Sourced inside the test's own network namespace (netns.sh); the caller sets `work`
# (a folder of its own), and `fake` (the fake instrument's program) where it calls start_fake,
# and calls stop_fakes from its EXIT trap.

work=${work:?the caller sets work before sourcing fakes.lib.sh}
ready_seconds=20
fake_pids=()
fake_count=0

fail() {
    echo "FAIL: $*"
    local f
    for f in "$work"/fake-*.err; do
        [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 5 "$f"; }
    done
    exit 1
}

# Starts the command in the background and waits for its ready line; sets `ready` to that line.
# What it says stays in $work/fake-N.out and fake-N.err.
start_ready() {
    fake_count=$((fake_count + 1))
    local out=$work/fake-$fake_count.out
    "$@" >"$out" 2>"$work/fake-$fake_count.err" &
    fake_pids+=($!)
    local deadline=$((SECONDS + ready_seconds))
    # Whole lines only: a line written in two parts is not ready after the first.
    until [ "$(wc -l <"$out")" -gt 0 ]; do
        if ! kill -0 "${fake_pids[-1]}" 2>/dev/null; then
            [ "$(wc -l <"$out")" -gt 0 ] && break
            fail "$* ended before it was ready"
        fi
        [ $SECONDS -lt $deadline ] || fail "$* was not ready within $ready_seconds s"
        sleep 0.02
    done
    # shellcheck disable=SC2034 # read by the scripts that source this one
    ready=$(head -n 1 "$out")
}

# Starts the fake instrument with the given options; sets `ready` as start_ready does.
start_fake() { start_ready "${fake:?the caller sets fake, the fake instrument}" "$@"; }

stop_fakes() {
    local pid
    for pid in "${fake_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    fake_pids=()
}

# Stops the program started last.
stop_last_fake() {
    kill "${fake_pids[-1]}" 2>/dev/null || true
    wait "${fake_pids[-1]}" 2>/dev/null || true
    unset 'fake_pids[-1]'
}
