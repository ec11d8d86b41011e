# shellcheck shell=bash
# work and trace come from the caller and from x_session.lib.sh.
# shellcheck disable=SC2154
# The end-to-end cases that the Linux window and the Windows window share: the input, the bus
# traffic each connection must show, and the log's whole text. Sourced after x_session.lib.sh; the
# caller has started the program (start_program or its own), and defines copy_log FILE, which
# writes the log's text as the window's copy command put it on the clipboard (wine_session.lib.sh
# defines it for the Windows window).

# Every button by keyboard (Space, Enter) and by mouse, Enter after a mouse click, Escape, the
# whole tab order both ways, typing and Enter in the log, a caret and a selection in the log, each
# step waiting until its operation has taken board 0 offline; then
# the log copied out into $work/log.txt and $calls_before_close set.
drive_every_input() {
    # The keyboard focus starts on Command1; Tab goes round Command1, txtRslt, Command2,
    # Command3, Command4 and back; Space, Enter or keypad Enter clicks the button that has the
    # focus, Escape clicks none; Enter in the log is a line break there and clicks no button.
    key space; operation_done
    key Tab; type_text "typed"; key Return KP_Enter Escape
    key Tab; key Escape; key Return; operation_done
    key Tab; key Escape; key KP_Enter; operation_done
    key Tab; key space; operation_done
    key Tab; key Return; operation_done
    # Shift+Tab goes the other way round, through the log too.
    key shift+Tab shift+Tab; key space; operation_done
    key shift+Tab shift+Tab; type_text "back"
    key shift+Tab; key space; operation_done
    # The same four buttons by mouse.
    local button
    for button in Command1 Command2 Command3 Command4; do
        click "$button"; operation_done
    done
    # Enter after a mouse click clicks the button the mouse gave the focus to.
    click Command3; operation_done
    key Return; operation_done
    # The caret between two typed letters: the preset's text goes in there.
    click txtRslt; key ctrl+End; type_text "AB"; key Left
    click Command1; operation_done
    # A selection: the preset's text replaces it.
    click txtRslt; key ctrl+End; type_text "<DROP>"; key Left shift+Left shift+Left shift+Left shift+Left
    click Command1; operation_done

    copy_out_log
}

# The log as a person copies it out, into $work/log.txt; sets $calls_before_close.
copy_out_log() {
    click txtRslt; key ctrl+a ctrl+c
    # Nobody owns the clipboard until the window has taken the copy key.
    wait_until 15 "the log's text reaching the clipboard" log_copied
    calls_before_close=$(wc -l <"$trace")
}

# A condition for wait_until: the clipboard holds a text, now in $work/log.txt.
log_copied() { copy_log "$work/log.txt" && [ -s "$work/log.txt" ]; }

# The trace split into one file per connection, $work/bus.N: writes as they went, a run of status
# polls as "poll", a run of 100-byte reads as "R100"; each connection's answers in $work/answers.N.
# The trace is read by its fields' names; awk gets them in the order named.
split_bus_trace() {
    trace_field function,args,text,data "$trace" |
        awk -F'\t' -v dir="$work" '
function put(token) { if (!((token == "poll" || token == "R100") && token == last)) print token > file; last = token }
BEGIN { file = dir "/bus.0" }
{ call = $1; args = $2; text = $3; data = $4 }
call == "ibdev" { n++; file = dir "/bus." n; answers = dir "/answers." n; printf "" > answers; last = "" }
call == "ibwrt" && text == "*STB?" { polling = 1; next }
call == "ibrd" && polling && args ~ / 10$/ { polling = 0; put("poll"); next }
call == "ibrd" && args ~ / 100$/ { put("R100"); print text > answers; next }
call == "ibwrt" { put("W " text); next }
call == "ibrd" { put("R " args " " data); next }
{ put(call == "ibdev" || call == "ibonl" ? call " " args : call) }
'
}

# Each operation's commands, as split_bus_trace shows them, read below through the name
# reference `commands`.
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
declare -A heading=([preset]="" [spurious]="Spurious" [harmonics]="Harmonics"
                    [fixed]="Spurious: Fixed Frequency Mode")
preset_text="Instrument Preset  ------------->>> End of Preset"

# The operations in the order of drive_every_input, and what the user typed between them.
# A line break typed is an LF here, the window's line break in the copy.
operations=(preset spurious harmonics fixed preset harmonics preset
    preset spurious harmonics fixed harmonics harmonics preset preset)
declare -A typed_before=([2]=$'typed\n\n' [7]="back" [14]="A" [15]="B<")
typed_after_all=">"

# Compares every connection's bus traffic and the copied log with what the input above must give.
# $1 is the line break the window's copy has: LF on Linux, CR LF on Windows; $2 is "registered"
# for a driver with the thread registration, which comes once before the first open, else "".
check_bus_and_log() {
    local eol=$1 registered=$2
    [ "$(wc -l <"$trace")" -eq "$calls_before_close" ] || fail "closing the window made bus calls"
    split_bus_trace
    if [ -n "$registered" ]; then
        printf 'RegisterGpibGlobalsForThread\n' >"$work/expected.0"
        cmp -s "$work/expected.0" "$work/bus.0" ||
            fail "the registration before the first open: $(cat "$work/bus.0" 2>/dev/null)"
    else
        [ ! -e "$work/bus.0" ] || fail "calls before the first open: $(cat "$work/bus.0")"
    fi
    [ ! -e "$work/bus.$((${#operations[@]} + 1))" ] || fail "more connections than clicks"
    : >"$work/expected.log"
    local i
    for i in "${!operations[@]}"; do
        check_connection $((i + 1)) "${operations[i]}" "$eol"
    done
    printf '%s' "$typed_after_all" >>"$work/expected.log"

    diff -u "$work/expected.log" "$work/log.txt" >"$work/log.diff" ||
        fail "the log's text (expected, then copied from the window):"$'\n'"$(cat -A "$work/log.diff")"
}

# After drive_every_input and check_bus_and_log: the answers are an analyzer's, not just answers.
check_answers_believable() {
    # Believable answers, not just answers: a spur table of three groups, three harmonics of
    # 2 GHz, and a marker level at each of the eight frequencies.
    [ "$(head -n 1 "$work/answers.2")" = 3 ] || fail "the spurious table has no three groups"
    [ "$(head -n 1 "$work/answers.3")" = 3 ] || fail "the harmonics count is not 3"
    [ "$(sed -n 2p "$work/answers.3" | cut -d, -f1)" = "2.000000E+09" ] || fail "no fundamental at 2 GHz"
    [ "$(grep -cE '^-[0-9]+\.[0-9]{2}$' "$work/answers.4")" = 8 ] || fail "not eight marker levels"
}

# Connection $1, operation $2: its bus traffic, its number of reads, and its text appended to
# $work/expected.log with $3 as the line break.
check_connection() {
    local n=$1 op=$2 eol=$3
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
    local reads wanted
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
    local typed=${typed_before[$n]:-}
    printf '%s' "${typed//$'\n'/$eol}" >>"$work/expected.log"
    if [ "$op" = preset ]; then
        printf '%s%s%s' "$preset_text" "$eol" "$eol" >>"$work/expected.log"
    else
        printf '%s%s%s' "${heading[$op]}" "$eol" "$eol" >>"$work/expected.log"
        awk -v eol="$eol" '{ printf "%-100s%s", $0, eol }' "$work/answers.$n" >>"$work/expected.log"
    fi
}
