#!/usr/bin/env bash
# Builds the benchmarks (Qt 6 into build-bench/, or with QT_MAJOR=5 Qt 5 into build-bench-qt5/)
# and runs them all, then prints two tables, the program's figures and then those of our other
# drivers (the bridge, the recorder): figure, measured, goal, ratio, met. Nothing fails on
# a number, but a step that fails (the build, a benchmark that ends in an error, Xvfb, the record)
# makes the script end non-zero, naming the step. With --record the tables, the date and the core
# count also go into bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
record=0
[ "${1:-}" = "--record" ] && record=1

qt=${QT_MAJOR:-6}
dir=build-bench
qmake=qmake6
[ "$qt" = 5 ] && dir=build-bench-qt5 && qmake=/usr/lib/qt5/bin/qmake
work=$(mktemp -d)
xvfb_pid=""
step="the set-up"
failed=()
# Runs once, on every way out: stops Xvfb, removes the scratch folder and names the step that
# ended the script early. Nothing in it may end the script before the exit status is restored.
finish() {
  local status=$?
  set +e
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
  [ "$status" -eq 0 ] || echo "bench/run.sh: failed at $step (exit status $status)" >&2
  exit "$status"
}
trap finish EXIT
# shellcheck source=bench/results_table.sh
source bench/results_table.sh
trap 'exit 130' INT
trap 'exit 143' TERM

scripts/setup.sh
step="the build into $dir"
QT_MAJOR=$qt CMAKE_ARGS="-DORVANEL_BUILD_BENCH=ON" scripts/build.sh "$dir" >/dev/null
bin=$dir/bench
step="the benchmarks"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
[ -d "$XDG_RUNTIME_DIR" ] || mkdir -m 700 "$XDG_RUNTIME_DIR"

rows=$work/rows
: >"$rows"
# Runs one benchmark; its progress goes to the terminal, its rows to the table.
run() {
  echo "== $*" >&2
  if ! "$@" >"$work/out" 2>"$work/err"; then
    echo "   $1 ended with an error:" >&2
    sed 's/^/   /' "$work/err" >&2
    failed+=("$*")
  fi
  grep '^ROW' "$work/out" >>"$rows" || true
}

export QT_QPA_PLATFORM=offscreen
run "$bin/status_wait_bench"
run "$bin/click_bench"
run "$bin/append_bench"
run "$bin/startup_bench" offscreen

# A private X server: -displayfd picks a free display, so no other server is disturbed.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ -s "$work/display" ]; then
  DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb run "$bin/startup_bench" xcb
else
  echo "   Xvfb did not start: no start-up figures under X" >&2
  failed+=("Xvfb")
fi

# The bridge's and the recorder's drivers, each benchmark in a network namespace of its own
# (loopback alone; as root, or where user namespaces are allowed): a table of their own.
main_rows=$rows
rows=$work/driver_rows
: >"$rows"
run "$bin/driver_wait_bench"
run "$bin/bridge_trip_bench"
driver_rows=$rows
rows=$main_rows

table=$work/table
write_table "$rows" "$table"
echo
cat "$table"
driver_table=$work/driver_table
write_table "$driver_rows" "$driver_table"
echo
cat "$driver_table"

if [ $record = 1 ]; then
  step="the record in bench/RESULTS.md"
  record_table "$table" results \
    "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(uname -m)), Qt $("$qmake" -query QT_VERSION 2>/dev/null || echo "$qt")."
  record_table "$driver_table" "driver results" \
    "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(uname -m)), Qt $("$qmake" -query QT_VERSION 2>/dev/null || echo "$qt")."
fi

if [ ${#failed[@]} -gt 0 ]; then
  step="the benchmark runs: $(printf '%s, ' "${failed[@]}")"
  step=${step%, }
  exit 1
fi
step=""
