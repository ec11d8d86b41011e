#!/usr/bin/env bash
# The harness's shell libraries on their own: a script in a network namespace of its own
# (netns.lib.sh), programs started and awaited until their ready line (fakes.lib.sh), and wine's
# prefix and server (wine.lib.sh) over stand-ins for wine and wineserver that log how they were
# called, so that no wine is needed.
#
# usage: libraries_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/harness/netns.lib.sh
source "$here/netns.lib.sh"
own_network -- "$@"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-harness-XXXXXX")
# shellcheck source=tests/harness/fakes.lib.sh
source "$here/fakes.lib.sh"
trap 'stop_fakes; rm -rf "$work"' EXIT

expect() {
    [ "$2" = "$3" ] || fail "$1:"$'\n'"  got:      $2"$'\n'"  expected: $3"
}

# The namespace: netns.sh's, named for the script, with loopback alone and up; a second call
# finds itself inside and returns.
expect "the namespace's name" "${ORVANEL_OWN_NETWORK:-}" "$(readlink /proc/self/ns/net)"
[ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net 2>/dev/null)" ] ||
    fail "the script runs in the machine's own network namespace"
expect "the links" "$(ip -o link show | awk -F': ' '{ print $2 }')" lo
ip -o link show lo | grep -q '[<,]UP[,>]' || fail "loopback is not up: $(ip -o link show lo)"
own_network -- "$@"
echo "ok   a network namespace of its own, with loopback alone"

# Ready lines: the first whole line, however it is written; a program that ends or stays silent
# first fails the test, saying so.
start_ready sh -c 'printf "40121 "; sleep 0.3; printf "40122\nmore\n"; exec sleep 60'
expect "a line written in two parts" "$ready" "40121 40122"
first=${fake_pids[-1]}
start_ready sh -c 'echo /dev/pts/9; exec sleep 60'
expect "the second program's line" "$ready" /dev/pts/9
stop_fakes
for pid in "$first" "${fake_pids[@]}"; do
    ! kill -0 "$pid" 2>/dev/null || fail "stop_fakes left $pid running"
done
ready_seconds=1
for script in 'printf 40121; exit 0' 'exit 3' 'printf 40121; exec sleep 60' 'exec sleep 60'; do
    status=0
    said=$(start_ready sh -c "$script") || status=$?
    [ "$status" -ne 0 ] || fail "'$script' was taken as ready: $ready"
    case $script in
        *exit*) expected="FAIL: sh -c $script ended before it was ready" ;;
        *) expected="FAIL: sh -c $script was not ready within 1 s" ;;
    esac
    expect "'$script'" "$(head -n 1 <<<"$said")" "$expected"
done
stop_fakes
echo "ok   ready lines: whole lines only, a program that ends or stays silent said"

# Wine's prefix and server, over stand-ins that log each call with the prefix it named.
mkdir "$work/bin"
for tool in wine wineserver; do
    # shellcheck disable=SC2016 # the stand-in expands them when it runs
    printf '#!/bin/sh\necho "%s $* in $WINEPREFIX" >>"%s"\n[ "$*" != "${FAIL_CALL:-}" ]\n' \
        "$tool" "$work/calls" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done
PATH=$work/bin:$PATH
# shellcheck source=tests/harness/wine.lib.sh
source "$here/wine.lib.sh"
expect "a path as wine names it" "$(windows_path "/tmp/a b/c.toml")" 'Z:\tmp\a b\c.toml'
mkdir "$work/pfx"
(cd "$work" && wine_prefix_boot pfx "$work/boot.log") || fail "the boot failed: $wine_failure"
expect "the boot's calls" "$(cat "$work/calls")" "wineserver -k in $work/pfx
wineserver -w in $work/pfx
wineserver -p in $work/pfx
wine wineboot --init in $work/pfx"
: >"$work/calls"
wine_server_stop "" "$work/none" "$work/pfx"
expect "the calls stopping a prefix, an empty name and a missing one" "$(cat "$work/calls")" \
    "wineserver -k in $work/pfx
wineserver -w in $work/pfx"
for failing in "-p" "wineboot --init"; do
    status=0
    FAIL_CALL=$failing wine_prefix_boot "$work/pfx" "$work/boot.log" || status=$?
    [ "$status" -ne 0 ] || fail "a boot whose '$failing' failed was taken as done"
    case $failing in
        -p) expect "the reason" "$wine_failure" "the wine server of $work/pfx did not start" ;;
        *) expect "the reason" "$wine_failure" "wineboot could not set up $work/pfx: " ;;
    esac
done
mkdir "$work/pfx/drive_c"
wine_prefix_copy "$work/pfx" "$work/copy"
[ -d "$work/copy/drive_c" ] || fail "the copy lacks the prefix's drive"
echo "ok   wine's prefix booted, stopped and copied"
echo "PASS: the harness's libraries"
