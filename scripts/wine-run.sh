#!/usr/bin/env bash
# Runs a Windows test program under wine, for CMake and CTest (the cross-build's emulator).
#
# Wine 8 itself now and then dies at a process's end, a thread's exit racing a signal inside its
# own code, after the program has finished: the process is killed by SIGSEGV and the program's
# output is complete. That is the only status this script treats apart: it runs the program once
# more, saying so, and keeps only the second run's output. A program's own crash ends it with the
# exception's status (a page fault gives 5) and a backtrace, and is reported as it is, and so is
# every other status.
set -uo pipefail
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
killed_by_sigsegv=139
for attempt in 1 2; do
  wine "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -ne $killed_by_sigsegv ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "wine-run.sh: wine itself crashed (SIGSEGV) running $1; running it once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
