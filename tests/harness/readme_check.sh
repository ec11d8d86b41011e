#!/usr/bin/env bash
# Every test that this build registers with CTest has its row in the harness's README: a test
# program by its name (its GoogleTest cases become CTest tests of their own), any other test by
# its CTest name. A test that runs a script of tests/ is named after that script (the script's
# folder under tests/ and its name, "lan/bridge_faults.sh" giving lan_bridge_faults, with
# "_WHAT" after it for a second test of the same script) and its row names the script. And every
# script a row names is there. Reads the build's CTestTestfile.cmake files, as ctest does, and
# runs nothing.
#
# usage: readme_check.sh BUILD_FOLDER README
set -euo pipefail
build=$1 readme=$2
tests=$(cd "$(dirname "$0")/.." && pwd)
failures=0
fault() {
    echo "$*"
    failures=$((failures + 1))
}

# The rows: the first cell's name in backquotes, and the whole row.
declare -A row=()
while IFS= read -r line; do
    if [[ $line =~ ^\|\ \`([^\`]+)\`\ \| ]]; then
        row[${BASH_REMATCH[1]}]=$line
    fi
done <"$readme"
[ ${#row[@]} -gt 0 ] || { echo "FAIL: $readme has no row naming a test"; exit 1; }

# A test that runs a script of tests/: its name begins with the script's, and its row names the
# script.
check_script_test() {
    local name=$1 script=$2 relative stem expected
    relative=${script#"$tests"/}
    stem=${relative%.*}
    expected=${stem//\//_}
    [[ $name == "$expected" || $name == "$expected"_* ]] ||
        fault "$name runs tests/$relative: name it $expected (or ${expected}_WHAT)"
    [[ ${row[$name]:-} == *"tests/$relative"* ]] ||
        fault "$name: its row in $readme does not name tests/$relative"
}

# The tests of one folder of the build, and of the folders its CTestTestfile.cmake lists.
registered=0
visit() {
    local folder=$1 line name words word script
    [ -f "$folder/CTestTestfile.cmake" ] || return 0
    while IFS= read -r line; do
        case $line in
            add_test\(*)
                name=${line#add_test([=[}
                name=${name%%]=]*}
                registered=$((registered + 1))
                [ -n "${row[$name]:-}" ] || fault "$name has no row in $readme"
                # The script is the last path into tests/ on its command line (netns.sh runs the
                # fault table's Python script).
                script=
                mapfile -t words < <(grep -o '"[^"]*"' <<<"${line#*]=]}" | tr -d '"')
                for word in "${words[@]}"; do
                    if [[ $word == "$tests"/*.sh || $word == "$tests"/*.py ]]; then
                        script=$word
                    fi
                done
                [ -z "$script" ] || check_script_test "$name" "$script"
                ;;
            include\(*_include.cmake\"\))
                # gtest_discover_tests: the program's tests, found when ctest runs.
                name=${line%\[*}
                name=${name##*/}
                registered=$((registered + 1))
                [ -n "${row[$name]:-}" ] || fault "the test program $name has no row in $readme"
                ;;
            subdirs\(*)
                name=${line#subdirs(\"}
                visit "$folder/${name%\")}"
                ;;
        esac
    done <"$folder/CTestTestfile.cmake"
}
visit "$build"
[ "$registered" -gt 0 ] || fault "no test registered in $build (is it a configured build folder?)"

# Every script a row names is there.
for name in "${!row[@]}"; do
    # shellcheck disable=SC2016 # backquotes, as the README writes a path
    while IFS= read -r script; do
        [ -f "$tests/../$script" ] || fault "$name: its row names $script, which is not there"
    done < <(grep -oE '`tests/[^`]+\.(sh|py)`' <<<"${row[$name]}" | tr -d '`')
done

if [ "$failures" -gt 0 ]; then
    echo "FAIL: $failures findings above, among the $registered tests and test programs (the README: $readme)"
    exit 1
fi
echo "PASS: the $registered tests and test programs of $build each have their row"
