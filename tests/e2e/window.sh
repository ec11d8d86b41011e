#!/usr/bin/env bash
# The built program in an X server of its own, on the stand-in driver and the analyzer model in
# real time, driven only by input events: each button by keyboard (Space, Enter) and by mouse,
# Escape, the whole tab order, typing and Enter in the log, a caret and a selection in the log,
# the window's close command.
# Checks every connection's bus traffic in the trace, and the log's whole text as a person
# copies it out. Whatever fails, everything it started is stopped.
#
# usage: window.sh PROGRAM STAND_IN_FOLDER
set -euo pipefail

program=$1
stand_in=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-e2e-XXXXXX")
fail() {
    echo "FAIL: $*"
    show_logs
    exit 1
}
# shellcheck source=tests/e2e/x_session.sh
source "$(dirname "$0")/x_session.sh"
trap 'stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

need_tools Xvfb openbox xdotool xclip
start_x_session
start_program "$program" "$stand_in"
[ ! -e "$trace" ] || fail "the driver was touched before any button was pressed"

# --- input, each step waiting until its operation has taken board 0 offline
# The keyboard focus starts on Command1; Tab goes round Command1, txtRslt, Command2, Command3,
# Command4 and back; Space or Enter (either key) clicks the button that has the focus, Escape
# clicks none; Enter in the log is a line break there and clicks no button.
key space; operation_done
key Tab; type_text "typed"; key Return KP_Enter Escape
key Tab; key Escape; key Return; operation_done
key Tab; key Escape; key KP_Enter; operation_done
key Tab; key space; operation_done
key Tab; key Return; operation_done
# The same four buttons by mouse.
for button in Command1 Command2 Command3 Command4; do
    click "$button"; operation_done
done
# The caret between two typed letters: the preset's text goes in there.
click txtRslt; key ctrl+End; type_text "AB"; key Left
click Command1; operation_done
# A selection: the preset's text replaces it.
click txtRslt; key ctrl+End; type_text "<DROP>"; key Left shift+Left shift+Left shift+Left shift+Left
click Command1; operation_done

# --- the log as a person copies it out
click txtRslt; key ctrl+a ctrl+c
# Nobody owns the clipboard until the window has taken the copy key.
copied() { timeout 5 xclip -o -selection clipboard >"$work/log.txt" 2>/dev/null && [ -s "$work/log.txt" ]; }
wait_until 15 "the log's text reaching the clipboard" copied
calls_before_close=$(wc -l <"$trace")

close_window
[ "$close_status" -eq 0 ] || fail "the program ended with status $close_status"
[ "$(wc -l <"$trace")" -eq "$calls_before_close" ] || fail "closing the window made bus calls"

# --- the bus, one file per connection: writes as they went, a run of status polls as "poll",
# a run of 100-byte reads as "R100", and each connection's answers beside it
awk -F'\t' -v dir="$work" '
function unquote(s) { s = substr(s, 2, length(s) - 2); gsub(/\\"/, "\"", s); gsub(/\\\\/, "\\", s); return s }
function put(token) { if (!((token == "poll" || token == "R100") && token == last)) print token > file; last = token }
BEGIN { file = dir "/bus.0" }
$3 == "ibdev" { n++; file = dir "/bus." n; answers = dir "/answers." n; printf "" > answers; last = "" }
$3 == "ibwrt" && unquote($5) == "*STB?" { polling = 1; next }
$3 == "ibrd" && polling && $4 ~ / 10$/ { polling = 0; put("poll"); next }
$3 == "ibrd" && $4 ~ / 100$/ { put("R100"); print unquote($5) > answers; next }
$3 == "ibwrt" { put("W " unquote($5)); next }
$3 == "ibrd" { put("R " $4 " " $5); next }
{ put($3 == "ibdev" || $3 == "ibonl" ? $3 " " $4 : $3) }
' "$trace"

# Each operation's commands, read below through the name reference `commands`.
# shellcheck disable=SC2034
preset=("W RFC RFC1" "W IP")
spurious=("W SI" "W SPRTBL 0" "W SPRFDEL"
    "W SPRFIN 30MZ, 750MZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB"
    "W SPRFIN 750MZ, 2.1GZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB"
    "W SPRFIN 2GZ, 3GZ, 1MZ, 1MZ, AUTO, 20DB, AUTO, OFF, -13DB"
    "W DY 0.1" "W DET POS" "W RO ON; RO 0 DB" "W SPURI ON" "W CONTS")
for _ in 1 2 3; do spurious+=("W *CLS" "W OPR 8" "W *SRE 160" "poll"); done
spurious+=("W SI" "W SPURI?" "R100" "W SPURI OFF" "W CONTS")
# shellcheck disable=SC2034
harmonics=("W SI" "W RO ON; RO 0 DB" "W RL 0 DB" "W DET POS" "W RB 1MZ; VB 1MZ" "W HARMNUM 3"
    "W HRMFNDON, 2GZ" "W HARM ON" "W TS" "W HARM?" "R100" "W HARM OFF; CONTS")
fixed=("W SI" "W RO ON; RO 0 DB" "W RL 0 DB" "W DET POS" "W DY 0.1" "W RB 1MZ; VB 1MZ" "W SP 10MZ"
    "W TS")
for f in 1000 2000 3000 4000 5000 6000 7000 8000; do
    fixed+=("W CF${f}MZ" "W TS" "W PS" "W MFL?" "R100")
done
fixed+=("W CONTS")
declare -A heading=([preset]="" [spurious]=$'Spurious\n\n' [harmonics]=$'Harmonics\n\n'
                    [fixed]=$'Spurious: Fixed Frequency Mode\n\n')

# The operations in the order of the input above, and what the user typed between them.
operations=(preset spurious harmonics fixed preset preset spurious harmonics fixed preset preset)
declare -A typed_before=([2]=$'typed\n\n' [10]="A" [11]="B<")
typed_after_all=">"

# A Linux driver has no thread registration: nothing may come before the first open.
[ ! -e "$work/bus.0" ] || fail "calls before the first open: $(cat "$work/bus.0")"
[ ! -e "$work/bus.$((${#operations[@]} + 1))" ] || fail "more connections than clicks"
: >"$work/expected.log"
for i in "${!operations[@]}"; do
    n=$((i + 1))
    op=${operations[i]}
    unset -n commands
    declare -n commands=$op
    {
        echo "ibdev 0 8 0 13 1 0"
        printf '%s\n' "${commands[@]}"
        echo "ibonl $n 0"
        echo "ibonl 0 0"
    } >"$work/expected.$n"
    [ -e "$work/bus.$n" ] || fail "connection $n ($op) never opened"
    diff -u "$work/expected.$n" "$work/bus.$n" >"$work/bus.diff" ||
        fail "connection $n ($op) on the bus:"$'\n'"$(cat "$work/bus.diff")"
    # As many reads as the counts in the answers ask for, no more and no fewer.
    reads=$(wc -l <"$work/answers.$n")
    case $op in
    spurious) wanted=$(awk 'NR == 1 { groups = $1; want = 1; at = 2 }
                            NR == at && groups > 0 { groups--; want += 1 + $1; at += 1 + $1 }
                            END { print want }' "$work/answers.$n") ;;
    harmonics) wanted=$(awk 'NR == 1 { print 1 + $1 }' "$work/answers.$n") ;;
    fixed) wanted=8 ;;
    *) wanted=0 ;;
    esac
    [ "$reads" -eq "$wanted" ] || fail "connection $n ($op) read $reads answers, its counts ask for $wanted"
    printf '%s' "${typed_before[$n]:-}" >>"$work/expected.log"
    if [ "$op" = preset ]; then
        printf 'Instrument Preset  ------------->>> End of Preset\n\n' >>"$work/expected.log"
    else
        printf '%s' "${heading[$op]}" >>"$work/expected.log"
        awk '{ printf "%-100s\n", $0 }' "$work/answers.$n" >>"$work/expected.log"
    fi
done
printf '%s' "$typed_after_all" >>"$work/expected.log"

diff -u "$work/expected.log" "$work/log.txt" >"$work/log.diff" ||
    fail "the log's text (expected, then copied from the window):"$'\n'"$(cat "$work/log.diff")"

# Believable answers, not just answers: a spur table of three groups, three harmonics of
# 2 GHz, and a marker level at each of the eight frequencies.
[ "$(head -n 1 "$work/answers.2")" = 3 ] || fail "the spurious table has no three groups"
[ "$(head -n 1 "$work/answers.3")" = 3 ] || fail "the harmonics count is not 3"
[ "$(sed -n 2p "$work/answers.3" | cut -d, -f1)" = "2.000000E+09" ] || fail "no fundamental at 2 GHz"
[ "$(grep -cE '^-[0-9]+\.[0-9]{2}$' "$work/answers.4")" = 8 ] || fail "not eight marker levels"

echo "PASS: ${#operations[@]} connections on the bus and the whole log as expected"
