#!/usr/bin/env bash
# Builds the benchmarks (Qt 6 into build-bench/, or with QT_MAJOR=5 Qt 5 into build-bench-qt5/)
# and runs them all three times, one run after another (--runs N for another count), then prints
# two tables for each run, the program's figures and then those of our other drivers (the bridge,
# the recorder): figure, measured, goal, ratio, met. --only NAME,... runs those benchmarks alone.
# Nothing fails on a number, but a step that
# fails (the build, a benchmark that ends in an error, Xvfb, the record) makes the script end
# non-zero, naming the step. With --record the tables, the date, the core count and the load at
# each run's start and end also go into bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/results_table.lib.sh
source bench/results_table.lib.sh
read_run_options bench/run.sh "$@"
check_only bench/run.sh status_wait_bench click_bench append_bench startup_bench driver_wait_bench \
  bridge_trip_bench driver_click_bench
load() { cut -d' ' -f1 /proc/loadavg; }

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
trap 'exit 130' INT
trap 'exit 143' TERM

scripts/setup.sh bench
step="the build into $dir"
QT_MAJOR=$qt CMAKE_ARGS="-DORVANEL_BUILD_BENCH=ON" scripts/build.sh "$dir" >/dev/null
bin=$dir/bench
step="the benchmarks"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
[ -d "$XDG_RUNTIME_DIR" ] || mkdir -m 700 "$XDG_RUNTIME_DIR"

# Runs one benchmark; its progress goes to the terminal, its rows to the table.
run() {
  wanted "$(basename "$1")" || return 0
  echo "== $*" >&2
  if ! "$@" >"$work/out" 2>"$work/err"; then
    echo "   $1 ended with an error:" >&2
    sed 's/^/   /' "$work/err" >&2
    failed+=("$*")
  fi
  grep '^ROW' "$work/out" >>"$rows" || true
}

# A private X server: -displayfd picks a free display, so no other server is disturbed.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=""
if [ -s "$work/display" ]; then
  display=:$(head -n1 "$work/display")
else
  echo "   Xvfb did not start: no start-up figures under X" >&2
  failed+=("Xvfb")
fi

export QT_QPA_PLATFORM=offscreen
for k in $(seq "$runs"); do
  echo "== run $k of $runs" >&2
  started[k]="$(date -u '+%Y-%m-%d %H:%M UTC'); load $(load) at its start"
  rows=$work/rows-$k
  : >"$rows"
  run "$bin/status_wait_bench"
  run "$bin/click_bench"
  run "$bin/append_bench"
  run "$bin/startup_bench" offscreen
  run "$bin/startup_bench" callgrind offscreen
  if [ -n "$display" ]; then
    DISPLAY=$display QT_QPA_PLATFORM=xcb run "$bin/startup_bench" xcb
    DISPLAY=$display QT_QPA_PLATFORM=xcb run "$bin/startup_bench" callgrind xcb
  fi
  # The bridge's and the recorder's drivers, each benchmark in a network namespace of its own
  # (loopback alone; as root, or where user namespaces are allowed): a table of their own.
  rows=$work/driver_rows-$k
  : >"$rows"
  run "$bin/driver_wait_bench"
  run "$bin/bridge_trip_bench"
  run "$bin/driver_click_bench"
  started[k]="${started[k]} and $(load) at its end"
  write_table "$work/rows-$k" "$work/table-$k"
  write_table "$work/driver_rows-$k" "$work/driver_table-$k"
done

# A table that no benchmark filled (--only) is neither printed nor recorded.
tables=()
[ ! -s "$work/rows-1" ] || tables+=(table)
[ ! -s "$work/driver_rows-1" ] || tables+=(driver_table)
for table in "${tables[@]}"; do
  for k in $(seq "$runs"); do
    echo
    [ "$runs" -gt 1 ] && echo "Run $k of $runs"
    cat "$work/$table-$k"
  done
done
# Each goal's verdict over the runs, per table.
for table in "${tables[@]}"; do
  prefix=rows
  [ "$table" = table ] || prefix=driver_rows
  row_files=()
  for k in $(seq "$runs"); do row_files+=("$work/$prefix-$k"); done
  show_verdicts "$work/$table-verdicts" "${row_files[@]}"
done

if [ $record = 1 ]; then
  step="the record in bench/RESULTS.md"
  machine="on $(nproc) cores ($(uname -m)), Qt $("$qmake" -query QT_VERSION 2>/dev/null || echo "$qt")"
  # The first run's line goes before the tables; the others' lines stand between them.
  for table in "${tables[@]}"; do
    : >"$work/$table-all"
    for k in $(seq "$runs"); do
      if [ "$k" -gt 1 ]; then
        printf '\nRun %s of %s, %s.\n\n' "$k" "$runs" "${started[k]}" >>"$work/$table-all"
      fi
      cat "$work/$table-$k" >>"$work/$table-all"
    done
  done
  if [ "$runs" -gt 1 ]; then
    line="Run 1 of $runs, ${started[1]}, $machine; the runs one after another."
  else
    line="Run of ${started[1]}, $machine."
  fi
  for table in "${tables[@]}"; do
    markers=results
    [ "$table" = table ] || markers="driver results"
    record_table "$work/$table-all" "$markers" "$line"
    record_table "$work/$table-verdicts" "${markers/results/verdicts}" \
      "Each goal's verdict over the $runs runs above: its ratio in each (that run's median)."
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  step="the benchmark runs: $(printf '%s, ' "${failed[@]}")"
  step=${step%, }
  exit 1
fi
step=""
