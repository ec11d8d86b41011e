#!/usr/bin/env bash
# Cross-builds the Windows benchmarks into build-bench-windows/ and runs each under wine, in a
# wine prefix and with a wine server of its own, on a private X server; then prints one table:
# figure, measured, goal, ratio, met, for each of three runs (--runs N for another count). The
# runs are made together: each long log is filled once and timed in every run's rounds, and the
# short figures (the waits, the start-ups) are taken run after run. Then the drivers' table: a click
# through each of the Windows bridge's back ends against the stand-in alone, against the fake
# instruments of a Linux build, in a network namespace (bench/windows-clicks.sh). Nothing fails on
# a number. --only NAME,... runs those benchmarks alone (driver_click_bench takes about two
# minutes). With --record the tables, the date, the machine and its load also go into
# bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/results_table.lib.sh
source bench/results_table.lib.sh
read_run_options bench/windows-run.sh "$@"
check_only bench/windows-run.sh status_wait_bench append_bench startup_bench log_memory_bench \
  driver_click_bench
load() { cut -d' ' -f1 /proc/loadavg; }
load_at_start=$(load)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

scripts/setup.sh windows
dir=build-bench-windows
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DORVANEL_BUILD_UI=ON -DORVANEL_BUILD_BENCH=ON -DORVANEL_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target status_wait_bench append_bench startup_bench \
  log_memory_bench driver_click_bench >/dev/null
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
  wanted "$name" || return 0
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

# The fake instruments of a Linux build (a cross-build cannot make them): ORVANEL_HOST_FAKES, else
# bench/run.sh's, else built here.
host_fakes() {
  local fakes=${ORVANEL_HOST_FAKES:-}
  [ -n "$fakes" ] || [ ! -x build-bench/fakes/orvanel-fake-instrument ] ||
    fakes=$PWD/build-bench/fakes/orvanel-fake-instrument
  if [ -z "$fakes" ]; then
    cmake -S . -B "$dir/host-fakes" -G Ninja -DORVANEL_BUILD_UI=OFF >/dev/null
    cmake --build "$dir/host-fakes" --target orvanel_fake_instrument -j"$(nproc)" >/dev/null
    fakes=$PWD/$dir/host-fakes/fakes/orvanel-fake-instrument
  fi
  printf '%s' "$fakes"
}
driver_rows=$work/driver_rows
: >"$driver_rows"
if wanted driver_click_bench; then
  fakes=$(host_fakes)
  echo "== driver_click_bench" >&2
  drivers_started="$(date -u '+%Y-%m-%d %H:%M UTC'); load $(load) at its start"
  wine_prefix_for_clicks=$work/prefix-driver_click_bench
  wine_prefix_copy "$work/prefix-base" "$wine_prefix_for_clicks"
  # Its server starts inside the namespace, where wine's sockets must live.
  if ! bench/windows-clicks.sh "$bin/driver_click_bench.exe" "$fakes" \
    "$wine_prefix_for_clicks" "$runs" >"$work/out" 2>"$work/err"; then
    echo "   driver_click_bench ended with an error:" >&2
    sed 's/^/   /' "$work/err" >&2
  fi
  rm -rf "$wine_prefix_for_clicks"
  grep '^ROW' "$work/out" >>"$driver_rows" || true
  drivers_started="$drivers_started and $(load) at its end"
fi

# One table per run: a program that makes several runs marks its rows "ROW:k". The program's
# table, then the drivers'; one that no benchmark filled (--only) is left out.
tables=()
[ ! -s "$rows" ] || tables+=(table)
[ ! -s "$driver_rows" ] || tables+=(driver_table)
for table in "${tables[@]}"; do
  table_rows=$rows
  [ "$table" = table ] || table_rows=$driver_rows
  for k in $(seq "$runs"); do
    tag=ROW
    [ "$runs" -gt 1 ] && tag=ROW:$k
    grep -P "^$tag\t" "$table_rows" >"$work/$table-rows-$k" || true
    write_table "$work/$table-rows-$k" "$work/$table-$k"
    echo
    [ "$runs" -gt 1 ] && echo "Run $k of $runs"
    cat "$work/$table-$k"
  done
  # Each goal's verdict over the runs.
  row_files=()
  for k in $(seq "$runs"); do row_files+=("$work/$table-rows-$k"); done
  show_verdicts "$work/$table-verdicts" "${row_files[@]}"
done

if [ $record = 1 ]; then
  machine="on $(nproc) cores ($(uname -m)), $(wine --version), i686 programs, Xvfb"
  for table in "${tables[@]}"; do
    # The first run's line comes first; the others' lines stand between the tables.
    : >"$work/$table-all"
    for k in $(seq "$runs"); do
      if [ "$k" -gt 1 ]; then
        printf '\nRun %s of %s, made with run 1.\n\n' "$k" "$runs" >>"$work/$table-all"
      fi
      cat "$work/$table-$k" >>"$work/$table-all"
    done
    if [ "$table" = table ]; then
      when="$started, $machine; load $load_at_start at its start and $(load) at its end"
      together="each long log filled once and timed in every run's rounds, the waits and the start-ups run after run"
      markers="windows results"
    else
      when="$drivers_started, $machine"
      together="five rounds each, all in one set of processes"
      markers="windows driver results"
    fi
    if [ "$runs" -gt 1 ]; then
      line="Run 1 of $runs, $when. The $runs runs were made together: $together."
    else
      line="Run of $when."
    fi
    record_table "$work/$table-all" "$markers" "$line"
    record_table "$work/$table-verdicts" "${markers/results/verdicts}" \
      "Each goal's verdict over the $runs runs above: its ratio in each (that run's median)."
  done
fi
