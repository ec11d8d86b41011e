# shellcheck shell=bash
# Fake instruments for a network test: started in the background, each ready once it has printed
# its port, all stopped by stop_fakes. Sourced inside the test's own network namespace
# (tests/harness/netns.sh); the caller sets `fake` (the fake's program) and `work` (a folder of
# its own) and calls stop_fakes from its EXIT trap.

fake=${fake:?the caller sets fake before sourcing fakes.lib.sh}
work=${work:?the caller sets work before sourcing fakes.lib.sh}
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

# Starts a fake with the given options and waits for its ready line; sets `ready` to that line.
start_fake() {
    fake_count=$((fake_count + 1))
    local out=$work/fake-$fake_count.out
    "$fake" "$@" >"$out" 2>"$work/fake-$fake_count.err" &
    fake_pids+=($!)
    local deadline=$((SECONDS + 10))
    until [ -s "$out" ]; do
        kill -0 "${fake_pids[-1]}" 2>/dev/null || fail "the fake ($*) ended before it was ready"
        [ $SECONDS -lt $deadline ] || fail "the fake ($*) was not ready within 10 s"
        sleep 0.02
    done
    # shellcheck disable=SC2034 # read by the scripts that source this one
    ready=$(head -n 1 "$out")
}

stop_fakes() {
    local pid
    for pid in "${fake_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    fake_pids=()
}
