# shellcheck shell=bash
# work comes from the caller.
# shellcheck disable=SC2154
# The results table of bench/run.sh and bench/windows-run.sh: made from the benchmarks' ROW lines,
# and recorded in bench/RESULTS.md between a pair of markers. Sourced; the caller sets `work` (a
# scratch folder of its own) and runs from the source tree's top.

# The ROW lines of file $1 as a table, into file $2.
write_table() {
  {
    echo "| figure | measured | goal | ratio | met |"
    echo "|---|---|---|---|---|"
    awk -F'\t' '{ printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6 }' "$1"
  } >"$2"
}

# Puts the line $3 and the table in file $1 between "<!-- $2 begin -->" and "<!-- $2 end -->" in
# bench/RESULTS.md. Only the block between the markers is replaced; the explanations around it
# stay.
record_table() {
  local table=$1 markers=$2 run_line=$3 results=bench/RESULTS.md
  {
    echo "$run_line"
    echo
    cat "$table"
  } >"$work/block"
  awk -v block="$work/block" -v begin="<!-- $markers begin -->" -v end="<!-- $markers end -->" '
    index($0, begin) { print; while ((getline line < block) > 0) print line; skip = 1; next }
    index($0, end) { skip = 0 }
    !skip { print }' "$results" >"$work/results"
  cp "$work/results" "$results"
  echo "recorded in $results"
}

# The options of both benchmark scripts: --record (the tables also go into bench/RESULTS.md) and
# --runs N (three by default). Sets the caller's record and runs; $1 names the script in messages.
# shellcheck disable=SC2034
read_run_options() {
  local script=$1
  shift
  record=0
  runs=3
  while [ $# -gt 0 ]; do
    case $1 in
    --record) record=1 ;;
    --runs)
      runs=${2:-}
      [ $# -ge 2 ] && shift
      ;;
    *)
      echo "usage: $script [--record] [--runs N]" >&2
      exit 2
      ;;
    esac
    shift
  done
  case $runs in
  '' | *[!0-9]* | 0)
    echo "$script: --runs takes a count of 1 or more" >&2
    exit 2
    ;;
  esac
}
