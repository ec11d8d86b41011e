#!/usr/bin/env bash
# Cross-builds the Windows benchmarks into build-bench-windows/ and runs each under wine, in a
# wine prefix and with a wine server of its own, on a private X server; then prints one table:
# figure, measured, goal, ratio, met, for each of three runs (--runs N for another count). The
# runs are made together: each long log is filled once and timed in every run's rounds, and the
# short figures (the waits, the start-ups) are taken run after run. Nothing fails on a number.
# With --record the tables, the date, the machine and its load also go into bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/results_table.lib.sh
source bench/results_table.lib.sh
read_run_options bench/windows-run.sh "$@"
load() { cut -d' ' -f1 /proc/loadavg; }
load_at_start=$(load)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

scripts/setup.sh windows
dir=build-bench-windows
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DORVANEL_BUILD_UI=ON -DORVANEL_BUILD_BENCH=ON -DORVANEL_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target status_wait_bench append_bench startup_bench \
  log_memory_bench >/dev/null
bin=$PWD/$dir/bench/win32

work=$(mktemp -d)
xvfb_pid=""
# shellcheck source=tests/harness/wine.lib.sh
source tests/harness/wine.lib.sh
cleanup() {
  # A server still running belongs to the benchmark that was cut short.
  wine_server_stop "$work"/prefix-*
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The X server first: a prefix's first wine process keeps the display it started with.
# -displayfd picks a free display, so no other server is disturbed.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "windows-run.sh: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY

# One prefix made once, copied for each benchmark: no benchmark shares the wine server, the
# registry or the desktop process of another.
echo "== a wine prefix for the benchmarks" >&2
wine_prefix_boot "$work/prefix-base" || { echo "windows-run.sh: $wine_failure" >&2; exit 1; }
wine_server_stop "$WINEPREFIX"

rows=$work/rows
: >"$rows"
# Runs one benchmark in a fresh copy of the prefix; its progress goes to the terminal, its rows
# to the table.
run() {
  local name=$1
  echo "== $name" >&2
  export WINEPREFIX=$work/prefix-$name
  wine_prefix_copy "$work/prefix-base" "$WINEPREFIX"
  wine_server_start
  if ! wine "$bin/$name.exe" --runs "$runs" </dev/null >"$work/out" 2>"$work/err"; then
    echo "   $name ended with an error:" >&2
    sed 's/^/   /' "$work/err" >&2
  fi
  wine_server_stop "$WINEPREFIX"
  rm -rf "$WINEPREFIX"
  tr -d '\r' <"$work/out" | grep '^ROW' >>"$rows" || true
}

run status_wait_bench
run append_bench
run startup_bench
run log_memory_bench

# One table per run: a program that makes several runs marks its rows "ROW:k".
for k in $(seq "$runs"); do
  tag=ROW
  [ "$runs" -gt 1 ] && tag=ROW:$k
  grep -P "^$tag\t" "$rows" >"$work/rows-$k" || true
  write_table "$work/rows-$k" "$work/table-$k"
done
for k in $(seq "$runs"); do
  echo
  [ "$runs" -gt 1 ] && echo "Run $k of $runs"
  cat "$work/table-$k"
done

if [ $record = 1 ]; then
  machine="on $(nproc) cores ($(uname -m)), $(wine --version), i686 programs, Xvfb; load $load_at_start at its start and $(load) at its end"
  # The first run's line comes first; the others' lines stand between the tables.
  : >"$work/tables"
  for k in $(seq "$runs"); do
    if [ "$k" -gt 1 ]; then
      printf '\nRun %s of %s, made with run 1.\n\n' "$k" "$runs" >>"$work/tables"
    fi
    cat "$work/table-$k" >>"$work/tables"
  done
  if [ "$runs" -gt 1 ]; then
    line="Run 1 of $runs, $started, $machine. The $runs runs were made together: each long log filled once and timed in every run's rounds, the waits and the start-ups run after run."
  else
    line="Run of $started, $machine."
  fi
  record_table "$work/tables" "windows results" "$line"
fi
