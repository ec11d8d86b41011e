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

# Each goal's verdict over the runs: its ratio in each run and in how many runs it was met, from
# the ROW files after $1 (one a run) into file $1, a table. Figures without a goal are left out.
write_verdicts() {
  local out=$1 k=0 file
  shift
  # Each line behind its run's number: a run without rows still counts.
  for file in "$@"; do
    k=$((k + 1))
    awk -v run="$k" '{ print run "\t" $0 }' "$file"
  done | awk -F'\t' -v runs=$# '
    $5 == "reported" || NF < 7 { next }
    {
      if (!($3 in row)) { row[$3] = ++n; figure[n] = $3; goal[n] = $5 }
      i = row[$3]
      ratio[i, $1] = $6
      if ($7 == "met") met[i]++
      if ($6 != "-") measured[i]++
    }
    END {
      head = "ratio"
      if (runs > 1) {
        head = head " in runs 1"
        for (k = 2; k <= runs; k++) head = head " / " k
      }
      print "| figure | goal | " head " | verdict |"
      print "|---|---|---|---|"
      for (i = 1; i <= n; i++) {
        line = ""
        for (k = 1; k <= runs; k++) line = line (k > 1 ? " / " : "") ((i, k) in ratio ? ratio[i, k] : "-")
        m = measured[i] + 0
        if (m == 0) verdict = "not measured"
        else if (met[i] == m) verdict = m == 1 ? "met" : "met in all " m
        else if (met[i] + 0 == 0) verdict = m == 1 ? "missed" : "missed in all " m
        else verdict = "met in " met[i] " of " m
        if (m > 0 && m < runs) verdict = verdict " (measured in " m " of " runs ")"
        printf "| %s | %s | %s | %s |\n", figure[i], goal[i], line, verdict
      }
    }' >"$out"
}

# The verdicts of write_verdicts into file $1, and shown under their heading.
show_verdicts() {
  write_verdicts "$@"
  echo
  echo "Verdicts"
  cat "$1"
}

# Puts the line $3 and the table in file $1 between "<!-- $2 begin -->" and "<!-- $2 end -->" in
# bench/RESULTS.md. Only the block between the markers is replaced; the explanations around it
# stay.
record_table() {
  local table=$1 markers=$2 run_line=$3 results=bench/RESULTS.md
  # A block with nowhere to go would be lost without a word.
  if ! grep -qF "<!-- $markers begin -->" "$results" || ! grep -qF "<!-- $markers end -->" "$results"; then
    echo "$results has no markers <!-- $markers begin --> and <!-- $markers end -->" >&2
    return 1
  fi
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

# The options of both benchmark scripts: --record (the tables also go into bench/RESULTS.md),
# --runs N (three by default) and --only NAME,... (those benchmarks alone; a table none of them
# fills is neither printed nor recorded). Sets the caller's record, runs and only; $1 names the
# script in messages.
# shellcheck disable=SC2034
read_run_options() {
  local script=$1
  shift
  record=0
  runs=3
  only=""
  while [ $# -gt 0 ]; do
    case $1 in
    --record) record=1 ;;
    --runs)
      runs=${2:-}
      [ $# -ge 2 ] && shift
      ;;
    --only)
      only=${2:-}
      if [ -z "$only" ]; then
        echo "$script: --only takes the benchmarks' names, with commas between them" >&2
        exit 2
      fi
      shift
      ;;
    *)
      echo "usage: $script [--record] [--runs N] [--only NAME,...]" >&2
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

# Refuses an --only that names a benchmark other than those after $1 (the script's name): a
# misspelt one would run nothing.
check_only() {
  local script=$1 name
  shift
  [ -n "$only" ] || return 0
  for name in ${only//,/ }; do
    if [[ " $* " != *" $name "* ]]; then
      echo "$script: --only: no benchmark \"$name\" (there are: $*)" >&2
      exit 2
    fi
  done
}

# Whether benchmark $1 is to run: all of them, unless --only named others.
wanted() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }
