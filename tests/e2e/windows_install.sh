#!/usr/bin/env bash
# The setup program and the portable zip in a fresh wine prefix, in an X server of its own: the
# setup program's version record; a silent installation into the default folder over an older
# version, checked file by file, shortcut by shortcut and value by value in the uninstall entry;
# its simulated Start-menu entry's program driven with a PRESET click, its real-bus program with
# a click that finds no driver (whose box names the bridge too), the bridge's check entry's
# Command Prompt, which stays open after the check; a second installation over the first; a silent installation and
# uninstallation while the program or a copy runs, and one into another folder while Orvanel is
# installed, each refused with nothing changed; a silent uninstallation that leaves nothing of
# the installation behind and keeps a user's file and the board's driver; /D= into a folder that
# holds another program's files (refused, the files kept), into a new folder below a new one
# (the permissions step run; the folder above goes with it when empty, stays when not) and into
# an empty folder (which stays); the setup program's pages by keyboard, each read for what it
# says of the bridge, with the desktop shortcut ticked and the simulated copy started from the
# finish page, and the uninstaller's pages beside
# a running copy; then the zip, one top folder, unpacked and its simulated copy driven.
#
# usage: windows_install.sh SETUP_EXE ZIP OLDER_SETUP_EXE TOOLS_FOLDER WINE_PREFIX
#   OLDER_SETUP_EXE: the same setup program as version 0.99
#   TOOLS_FOLDER holds the tests' clipboard_text.exe, shortcut_target.exe, file_version.exe,
#   run_command.exe, box_text.exe and window_texts.exe
set -euo pipefail

setup=$1
zip=$2
older_setup=$3
tools=$4
prefix=$5
clipboard_program=$tools/clipboard_text.exe

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-wine-install-XXXXXX")
here=$(dirname "$0")
# shellcheck source=tests/harness/x_session.lib.sh
source "$here/../harness/x_session.lib.sh"
# shellcheck source=tests/harness/wine_session.lib.sh
source "$here/../harness/wine_session.lib.sh"
# shellcheck source=tests/e2e/every_input.lib.sh
source "$here/every_input.lib.sh"
trap 'stop_wine; stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanel'
start_menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs'
desktop='C:\users\Public\Desktop'
# The system folder as the 32-bit setup program names it.
system_folder='C:\windows\system32'
simulated='Simulated Analyzer'
recording='Recording the Bus'
bridge='LAN or USB Adapter'
bridge_files=("$bridge" "$bridge/Gpib-32.dll" "$bridge/Orvanel.exe" "$bridge/bridge.toml.sample"
    "$bridge/open-settings.exe" "$bridge/orvanel-bridge-check.exe")
# What an installation or the zip holds, below its folder.
installed_files=("Orvanel-setup.ini" "Orvanel.exe" "README.txt" "$simulated"
    "$simulated/Gpib-32.dll" "$simulated/Orvanel.exe" "$simulated/Simulated.ico"
    "$simulated/Orvanel-Replay.exe" "$recording" "$recording/Gpib-32.dll" "$recording/Orvanel.exe"
    "Uninstall.exe" "${bridge_files[@]}")
unpacked_files=("Orvanel.exe" "README.txt" "$simulated" "$simulated/Gpib-32.dll"
    "$simulated/Orvanel.exe" "$simulated/Orvanel-Replay.exe" "$recording" "$recording/Gpib-32.dll"
    "$recording/Orvanel.exe" "${bridge_files[@]}")

# A path of the prefix's drive C: as a path of this machine.
unix_path() {
    local path=${1#[Cc]:\\}
    printf '%s/%s' "$WINEPREFIX/drive_c" "${path//\\//}"
}

# Everything below folder $1, one relative path a line, sorted.
listing() { (cd "$1" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort); }

# Fails unless folder $1 holds exactly the paths $2...
expect_listing() {
    local folder=$1
    shift
    printf '%s\n' "$@" | LC_ALL=C sort >"$work/listing.expected"
    listing "$folder" >"$work/listing.actual"
    diff -u "$work/listing.expected" "$work/listing.actual" >"$work/listing.diff" ||
        fail "the files in $folder:"$'\n'"$(cat "$work/listing.diff")"
}

# The prefix's files outside wine's own folder and the temporary folders, into $work/$1.files.
snapshot() {
    (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print |
        LC_ALL=C sort) >"$work/$1.files"
}

# Every file and folder of the prefix outside wine's own folder and the temporary folders, each
# file with its checksum, and the uninstall entry, into $work/$1.state: what a refused setup or
# uninstallation must leave as it was.
state() {
    (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o \
        -type d -print -o -type f -exec md5sum {} + | LC_ALL=C sort) >"$work/$1.state"
    # None while nothing is installed.
    uninstall_entry >>"$work/$1.state" || true
}
expect_state() {
    state now
    diff -u "$work/$1.state" "$work/now.state" >"$work/state.diff" ||
        fail "$2 changed:"$'\n'"$(cat "$work/state.diff")"
}

# Setup program $1 silently with the rest of its command line $2 (/D= takes the rest of the
# line as it is, spaces and all, as deployment tools pass it), its exit status into
# `exit_status`; wine's trace channels $3 into $work/setup.log.
run_setup() {
    exit_status=0
    WINEDEBUG=${3:-$WINEDEBUG} wine "$tools/run_command.exe" "\"$(windows_path "$1")\" /S${2:+ $2}" \
        </dev/null >"$work/setup.log" 2>&1 || exit_status=$?
}

# Every key or value of the machine's and the user's software keys that names the program or the
# folder /D= chose, apart from wine's own keys, "key: line" a line. Wine fills in keys of its own
# as a prefix settles (network cards, window metrics), so a whole comparison would catch those.
registry_traces() {
    local root
    for root in HKLM HKCU; do
        wine reg query "$root\\Software" /s 2>/dev/null | tr -d '\r' |
            awk '/^HKEY_/ { key = $0; wine = (key ~ /^HKEY_[A-Z_]+\\Software\\Wine(\\|$)/) }
                 !wine && tolower($0) ~ /orvanel|benchtools/ { print key ": " $0 }'
    done
}

# After an uninstallation: no file and no registry entry of the installation is left; only no
# file with expect_no_files_left, where the uninstallation is the same as one checked in full
# (a search of the registry takes seconds).
expect_no_files_left() {
    snapshot after
    diff -u "$work/before.files" "$work/after.files" >"$work/left.diff" ||
        fail "files left behind by the installation $1:"$'\n'"$(cat "$work/left.diff")"
}
expect_nothing_left() {
    expect_no_files_left "$1"
    local left
    left=$(registry_traces)
    [ -z "$left" ] || fail "registry entries left behind by the installation $1:"$'\n'"$left"
}

# The uninstall entry's values, "name type data" a line, from the 32-bit view.
uninstall_entry() {
    wine reg query "$uninstall_key" /reg:32 2>/dev/null | tr -d '\r' |
        awk -F'    ' 'NF >= 4 { print $2 " " $3 " " $4 }' | LC_ALL=C sort
}
uninstall_value() { uninstall_entry | awk -v name="$1" '$1 == name { sub(/^[^ ]+ [^ ]+ /, ""); print }'; }

# Program file $1 (a path of this machine) must carry version record 1.00 of "Orvanel".
expect_version_record() {
    wine "$tools/file_version.exe" "$(windows_path "$1")" 2>/dev/null | tr -d '\r' >"$work/version" ||
        fail "$1 has no version record"
    printf '%s\n' 1.0.0.0 1.0.0.0 Orvanel 1.00 1.00 Orvanel >"$work/version.expected"
    diff -u "$work/version.expected" "$work/version" >"$work/version.diff" ||
        fail "the version record of $1 (numbers, product, version texts, internal name):"$'\n'"$(cat "$work/version.diff")"
}

# Shortcut $1 must start program $2 in folder $3, with the arguments $5 (none unless given), and
# show the first icon of file $4 (the program's own unless given).
expect_shortcut() {
    local link=$1 program=$2 folder=$3 icon=${4:-$2} arguments=${5:-}
    [ -f "$(unix_path "$link")" ] || fail "no shortcut $link"
    wine "$tools/shortcut_target.exe" "$link" 2>/dev/null | tr -d '\r' >"$work/shortcut" ||
        fail "the shortcut $link could not be read"
    printf '%s\n' "$program" "$folder" "$arguments" "$icon,0" >"$work/shortcut.expected"
    diff -u "$work/shortcut.expected" "$work/shortcut" >"$work/shortcut.diff" ||
        fail "the shortcut $link (target, folder, arguments, icon):"$'\n'"$(cat "$work/shortcut.diff")"
}

# The program that shortcut $1 starts, a Windows path.
shortcut_program() { wine "$tools/shortcut_target.exe" "$1" 2>/dev/null | tr -d '\r' | head -n 1; }

# An installation in folder $1 (a Windows path): its files, its shortcuts, its uninstall entry;
# a desktop shortcut when $2 is "desktop", else none.
check_installed() {
    local dir=$1 with=${2:-} folder
    folder=$(unix_path "$dir")
    expect_listing "$folder" "${installed_files[@]}"
    [ ! -e "$folder/Gpib-32.dll" ] || fail "a Gpib-32.dll in the program's folder shadows the board's driver"
    cmp -s "$folder/Orvanel.exe" "$folder/$simulated/Orvanel.exe" ||
        fail "the simulated analyzer's Orvanel.exe is not the program"
    cmp -s "$folder/Orvanel.exe" "$folder/$recording/Orvanel.exe" ||
        fail "the recorded copy's Orvanel.exe is not the program"
    cmp -s "$folder/Orvanel.exe" "$folder/$bridge/Orvanel.exe" ||
        fail "the bridge's Orvanel.exe is not the program"
    expect_version_record "$folder/Orvanel.exe"
    head -n 1 "$folder/README.txt" | grep -qx $'Orvanel 1.00\r' || fail "README.txt does not start with \"Orvanel 1.00\" and CR LF"

    expect_shortcut "$start_menu\\Orvanel.lnk" "$dir\\Orvanel.exe" "$dir"
    # The simulated copy's entry is told apart by its icon too.
    expect_shortcut "$start_menu\\Orvanel ($simulated).lnk" "$dir\\$simulated\\Orvanel.exe" "$dir\\$simulated" \
        "$dir\\$simulated\\Simulated.ico"
    expect_shortcut "$start_menu\\Orvanel ($recording).lnk" "$dir\\$recording\\Orvanel.exe" "$dir\\$recording"
    expect_shortcut "$start_menu\\Orvanel (Replay a Recording).lnk" "$dir\\$simulated\\Orvanel-Replay.exe" \
        "$dir\\$simulated" "$dir\\$simulated\\Simulated.ico"
    expect_shortcut "$start_menu\\Orvanel ($bridge).lnk" "$dir\\$bridge\\Orvanel.exe" "$dir\\$bridge"
    expect_shortcut "$start_menu\\Orvanel ($bridge) Settings.lnk" "$dir\\$bridge\\open-settings.exe" \
        "$dir\\$bridge"
    # The check tool is a console program: a Command Prompt in its folder runs it and stays open.
    expect_shortcut "$start_menu\\Orvanel ($bridge) Check.lnk" "$system_folder\\cmd.exe" \
        "$dir\\$bridge" "$dir\\$bridge\\Orvanel.exe" "/k orvanel-bridge-check.exe"
    if [ "$with" = desktop ]; then
        expect_shortcut "$desktop\\Orvanel.lnk" "$dir\\Orvanel.exe" "$dir"
    else
        ! has_desktop_shortcut || fail "a desktop shortcut, which is off by default"
    fi

    local kib
    kib=$(find "$folder" -type f -printf '%s\n' | awk '{ total += $1 } END { printf "0x%x", int(total / 1024) }')
    cat >"$work/entry.expected" <<VALUES
DisplayIcon REG_SZ $dir\\Orvanel.exe,0
DisplayName REG_SZ Orvanel
DisplayVersion REG_SZ 1.00
EstimatedSize REG_DWORD $kib
InstallLocation REG_SZ $dir
NoModify REG_DWORD 0x1
NoRepair REG_DWORD 0x1
Publisher REG_SZ Orvanel developers
QuietUninstallString REG_SZ "$dir\\Uninstall.exe" /S _?=$dir
UninstallString REG_SZ "$dir\\Uninstall.exe"
VALUES
    uninstall_entry >"$work/entry"
    diff -u "$work/entry.expected" "$work/entry" >"$work/entry.diff" ||
        fail "the uninstall entry $uninstall_key:"$'\n'"$(cat "$work/entry.diff")"
}

# Runs the uninstall entry's quiet command line as deployment tools do, as it is written; its
# exit status into `exit_status`.
run_quiet_uninstall() {
    quiet_command=$(uninstall_value QuietUninstallString)
    [ -n "$quiet_command" ] || fail "no QuietUninstallString in $uninstall_key"
    exit_status=0
    wine "$tools/run_command.exe" "$quiet_command" </dev/null >"$work/uninstall.log" 2>&1 || exit_status=$?
}

# The uninstall entry's quiet command, which must succeed, and then the end of the copy of the
# uninstaller that removes its file, the folders and the entry once the uninstaller has ended.
uninstall_quietly() {
    run_quiet_uninstall
    [ "$exit_status" -eq 0 ] || fail "\"$quiet_command\" failed with status $exit_status: $(cat "$work/uninstall.log")"
    local program=${quiet_command#\"} uninstaller
    program=${program%%\"*}
    uninstaller=$(unix_path "$program")
    removed() { [ ! -e "$uninstaller" ] && ! wine reg query "$uninstall_key" /reg:32 >/dev/null 2>&1; }
    wait_until 60 "the uninstaller removing itself and its entry" removed
}

# The simulated analyzer's program $1 (a path of this machine) with one PRESET by mouse: the
# stand-in beside it answers, the bus sees the preset, the log holds its text.
run_simulated_preset() {
    start_windows_program "$1"
    [ ! -e "$trace" ] || fail "the driver was touched before any button was pressed"
    click Command1; operation_done
    copy_out_log
    close_window
    [ "$close_status" -eq 0 ] || fail "$1 ended with status $close_status"
    operations=(preset)
    typed_before=()
    typed_after_all=
    check_bus_and_log $'\r\n' registered
}

# A condition for wait_until: a message box "Orvanel" shows; sets `message_box`.
message_box_shown() {
    message_box=$(xdotool search --onlyvisible --name '^Orvanel$' 2>/dev/null | head -n 1) &&
        [ -n "$message_box" ]
}
message_box_gone() { ! xdotool search --onlyvisible --name '^Orvanel$' >/dev/null 2>&1; }

# The installed program $1 (a path of this machine) on a PC whose board driver cannot be loaded:
# nothing beside it shadows that driver, so a click says so in a message box and the stand-in in
# the simulated analyzer's folder stays untouched.
run_on_the_real_bus() {
    start_windows_program "$1"
    click Command1
    wait_until 20 "the message box about the driver" message_box_shown
    [ ! -e "$trace" ] || fail "the program beside no driver reached the stand-in: $(cat "$trace")"
    # It names the bridge's copy and the simulated one as well as the board's driver.
    box_text Orvanel || fail "the message box about the driver cannot be read"
    for text in '"Gpib-32.dll" could not be loaded' \
        'Through a LAN gateway or a USB adapter, start "Orvanel (LAN or USB Adapter)" in the Start menu, after its Settings entry.' \
        'start the simulated copy, "Orvanel (Simulated Analyzer)" in the Start menu'; do
        tr -d '\r\n' <"$work/box.txt" | grep -qF "$text" ||
            fail "the message box about the driver lacks \"$text\": $(cat "$work/box.txt")"
    done
    xdotool windowactivate --sync "$message_box" >/dev/null 2>&1 || true
    key Return
    wait_until 10 "the message box closing" message_box_gone
    close_window
    [ "$close_status" -eq 0 ] || fail "$1 ended with status $close_status"
}

# The bridge's copy $1 (a path of this machine) with no settings file anywhere: the first click
# shows the bridge's own message box, which names the places it looked at; nothing is connected.
run_bridge_without_settings() {
    start_windows_program "$1"
    click Command1
    wait_until 20 "the bridge's message box" bridge_box_shown
    xdotool windowactivate --sync "$bridge_box" >/dev/null 2>&1 || true
    key Return
    wait_until 10 "the bridge's message box closing" bridge_box_gone
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    close_window
    [ "$close_status" -eq 0 ] || fail "$1 ended with status $close_status"
    [ ! -e "$trace" ] || fail "the bridge's copy reached the stand-in: $(cat "$trace")"
}
bridge_box_shown() {
    bridge_box=$(xdotool search --onlyvisible --name '^Orvanel bridge$' 2>/dev/null | head -n 1) &&
        [ -n "$bridge_box" ]
}
bridge_box_gone() { ! xdotool search --onlyvisible --name '^Orvanel bridge$' >/dev/null 2>&1; }

# The check's Start-menu entry $1 as the shell starts it, its command line run in its folder with
# no settings file anywhere: the check says so and what to do, and then the Command Prompt is
# still there, in that folder, and takes the next command.
run_bridge_check_entry() {
    local folder arguments
    folder=$(wine "$tools/shortcut_target.exe" "$1" 2>/dev/null | tr -d '\r' | sed -n 2p)
    arguments=$(wine "$tools/shortcut_target.exe" "$1" 2>/dev/null | tr -d '\r' | sed -n 3p)
    # The arguments are two words, as the shell passes them.
    # shellcheck disable=SC2086
    (cd "$(unix_path "$folder")" && printf 'echo still open in %%CD%%\r\nexit\r\n' |
        timeout 60 wine "$(shortcut_program "$1")" $arguments) >"$work/check-entry.log" 2>&1 ||
        fail "the check's entry did not end with the exit typed into it: $(cat "$work/check-entry.log")"
    tr -d '\r' <"$work/check-entry.log" >"$work/check-entry.out"
    for text in "Settings file: none" "FAILED: finding the settings file: no settings file: looked for " \
        'What to do: start "Orvanel (LAN or USB Adapter) Settings" in the Start menu' \
        "still open in $folder"; do
        grep -qF "$text" "$work/check-entry.out" ||
            fail "the check's entry did not show \"$text\": $(cat "$work/check-entry.out")"
    done
    ! grep -qF 'ls /dev/' "$work/check-entry.out" || fail "the check's advice on Windows names Linux devices"
}

# The texts of the window titled $1 (what: $2) hold each of the texts $3...
expect_window_texts() {
    local title=$1 what=$2 texts
    shift 2
    texts=$(wine "$tools/window_texts.exe" "$title" 2>/dev/null | tr -d '\r') ||
        fail "$what: no window \"$title\" to read"
    for text in "$@"; do
        grep -qF "$text" <<<"$texts" || fail "$what: no \"$text\" in: $texts"
    done
}

# The settings entry's program $1 (a path of this machine): the user's settings file made from
# the installed sample, open in Notepad; a second start keeps what the user wrote. The file goes
# again afterwards, as a user's own file that no uninstallation touches.
open_bridge_settings() {
    local appdata user_file sample
    appdata=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
    user_file=$(unix_path "$appdata")/Orvanel/bridge.toml
    sample=$(dirname "$1")/bridge.toml.sample
    [ ! -e "$user_file" ] || fail "$user_file is there before the settings entry was used"
    wine "$1" </dev/null >"$work/open-settings.log" 2>&1 &
    started+=("$!")
    wait_until 30 "Notepad with the user's settings file" notepad_shown
    cmp -s "$sample" "$user_file" || fail "$user_file is not the installed sample"
    grep -q $'^resource = "TCPIP0::.*\r$' "$user_file" || fail "$user_file lacks CR LF lines with a resource"
    close_notepad
    echo 'resource = "PROLOGIX::COM3"' >>"$user_file"
    wine "$1" </dev/null >"$work/open-settings.log" 2>&1 &
    started+=("$!")
    wait_until 30 "Notepad again" notepad_shown
    close_notepad
    tail -n 1 "$user_file" | grep -qxF 'resource = "PROLOGIX::COM3"' || fail "the second start replaced $user_file"
    rm -r "$(dirname "$user_file")"
}
notepad_shown() {
    notepad=$(xdotool search --onlyvisible --name '^bridge(\.toml)? - Notepad$' 2>/dev/null | head -n 1) &&
        [ -n "$notepad" ]
}
close_notepad() {
    xdotool windowactivate --sync "$notepad" >/dev/null 2>&1 || true
    key alt+F4
    wait_until 10 "Notepad closing" notepad_gone
}
notepad_gone() { ! xdotool search --onlyvisible --name ' - Notepad$' >/dev/null 2>&1; }

setup_window_shown() {
    setup_window=$(xdotool search --onlyvisible --name '^Orvanel 1.00 Setup$' 2>/dev/null | head -n 1) &&
        [ -n "$setup_window" ]
}
has_desktop_shortcut() { [ -e "$(unix_path "$desktop")/Orvanel.lnk" ]; }

# The setup program's pages by keyboard as a person goes through them: welcome, the licence
# (when the tree has one), the components with the desktop shortcut ticked, the folder, the
# progress and the finish page, there with the simulated copy ticked to start; that copy's
# window closed again.
install_by_keyboard() {
    wine "$setup" </dev/null >"$work/setup.log" 2>&1 &
    local pid=$!
    started+=("$pid")
    wait_until 30 "the setup program's window" setup_window_shown
    xdotool windowactivate --sync "$setup_window" >/dev/null 2>&1 || true
    # Each page names the bridge as well as the board's driver and the simulated analyzer.
    expect_window_texts "Orvanel 1.00 Setup" "the welcome page" "GPIB board's own driver (Gpib-32.dll)" \
        'through a LAN gateway or a USB adapter with its bridge: "Orvanel (LAN or USB Adapter)" in the Start menu, set up in its Settings entry' \
        "A simulated analyzer comes with it"
    # Enter takes the default button: Next, and I Agree on the licence page.
    key Return
    [ ! -f "$here/../../LICENSE" ] || key Return
    # The components' list has the focus, on the program; the desktop shortcut is the next line,
    # then the bridge. The one chosen by keyboard is described beside the list.
    wait_until 10 "the components page" window_texts_hold "Orvanel 1.00 Setup" "Choose which features of Orvanel"
    key Down
    wait_until 10 "the desktop shortcut's description" window_texts_hold "Orvanel 1.00 Setup" \
        "A shortcut on the desktop to Orvanel for the GPIB board."
    key space Down
    wait_until 10 "the bridge's description" window_texts_hold "Orvanel 1.00 Setup" \
        "own LAN port: \"Orvanel (LAN or USB Adapter)\" in the Start menu, with its Settings and Check entries."
    key Return
    key Return
    wait_until 60 "the installation with a desktop shortcut" has_desktop_shortcut
    wait_until 30 "the installation's last step" uninstall_entry_written
    wait_until 30 "the finish page" window_texts_hold "Orvanel 1.00 Setup" \
        'Through a LAN gateway or a USB adapter: write its address in "Orvanel (LAN or USB Adapter) Settings", try the connection with "Orvanel (LAN or USB Adapter) Check", then start "Orvanel (LAN or USB Adapter)".'
    key alt+s Return
    wait_until 30 "the setup program ending after Finish" has_ended "$pid"
    await_window
    key alt+F4
    wait_until 10 "the simulated copy's window closing" window_gone
}
window_gone() { ! xdotool search --onlyvisible --name '^Spurious$' >/dev/null 2>&1; }
# A condition for wait_until: the window titled $1 shows the text $2.
window_texts_hold() { wine "$tools/window_texts.exe" "$1" 2>/dev/null | tr -d '\r' | grep -qF "$2"; }

# The uninstaller's own windows: its pages and, while a copy runs, the box above them.
uninstaller_windows() {
    [ "$(xdotool search --onlyvisible --name '^Orvanel 1[.]00 Uninstall *$' 2>/dev/null | wc -l)" -eq "$1" ]
}
uninstaller_box() {
    local box
    box=$(xdotool search --onlyvisible --name '^Orvanel 1[.]00 Uninstall *$' 2>/dev/null | tail -n 1)
    xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
}
# The uninstaller's box must say text $1 (its first paragraph): which reason it gives, which the
# exit status alone does not tell.
expect_uninstaller_box_says() {
    wait_until 10 "the box's text" box_text 'Orvanel 1.00 Uninstall'
    grep -qxF "$1"$'\r' "$work/box.txt" || fail "the box does not say \"$1\" but: $(cat "$work/box.txt")"
}
box_text() { wine "$tools/box_text.exe" "$1" >"$work/box.txt" 2>/dev/null; }
uninstall_entry_gone() { ! wine reg query "$uninstall_key" /reg:32 >/dev/null 2>&1; }

# The uninstall entry's command as "Apps" starts it, by keyboard, while the simulated copy runs:
# the box that names it comes before anything is removed, Retry asks again while the copy runs,
# and goes on once it has closed.
uninstall_by_keyboard() {
    start_windows_program "$(unix_path "$default_dir")/$simulated/Orvanel.exe"
    state keyboard
    wine "$tools/run_command.exe" "$(uninstall_value UninstallString)" </dev/null >"$work/uninstall.log" 2>&1 ||
        fail "the uninstall entry's command did not start: $(cat "$work/uninstall.log")"
    wait_until 30 "the uninstaller's window" uninstaller_windows 1
    uninstaller_box
    key Return
    wait_until 30 "the box naming the running copy" uninstaller_windows 2
    uninstaller_box
    expect_uninstaller_box_says "Orvanel ($simulated) is running ($default_dir\\$simulated\\Orvanel.exe). Close every window of it, then press Retry."
    key Return
    sleep 1
    wait_until 10 "the box asking again" uninstaller_windows 2
    expect_state keyboard "the uninstaller's pages beside a running copy"
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    close_window
    uninstaller_box
    key Return
    wait_until 60 "the uninstallation's end" uninstall_entry_gone
    wait_until 10 "the box closing" uninstaller_windows 1
    uninstaller_box
    key Return
    wait_until 10 "the uninstaller closing" uninstaller_windows 0
}
# Its size is the installation's last step, after every component.
uninstall_entry_written() { [ -n "$(uninstall_value EstimatedSize)" ]; }

# While program $1 (a path below the default folder) runs, the setup program and the uninstaller
# both end with status 3 and change nothing; the state they leave is `running`'s.
expect_refused_while_running() {
    start_windows_program "$(unix_path "$default_dir")/$1"
    state running
    run_setup "$setup"
    [ "$exit_status" -eq 3 ] || fail "the setup program beside a running $1 ended with status $exit_status, not 3"
    expect_state running "the setup program beside a running $1"
    run_quiet_uninstall
    [ "$exit_status" -eq 3 ] || fail "the uninstaller beside a running $1 ended with status $exit_status, not 3"
    expect_state running "the uninstaller beside a running $1"
    close_window
    [ "$close_status" -eq 0 ] || fail "$1 ended with status $close_status"
}

need_tools Xvfb openbox xdotool unzip
[ -f "$setup" ] || fail "no setup program $setup"
[ -f "$zip" ] || fail "no zip $zip"
[ -f "$older_setup" ] || fail "no older setup program $older_setup"
start_x_session
rm -rf "$prefix"
start_wine "$prefix"
expect_version_record "$setup"
if [ -d "$WINEPREFIX/drive_c/Program Files (x86)" ]; then
    default_dir='C:\Program Files (x86)\Orvanel'
else
    default_dir='C:\Program Files\Orvanel'
fi
# The board's driver, which no uninstallation may touch.
driver=$WINEPREFIX/drive_c/windows/system32/Gpib-32.dll
echo "the board's driver" >"$driver"
snapshot before

echo "== silent installation into $default_dir, over version 0.99"
wine "$older_setup" /S </dev/null >"$work/setup.log" 2>&1 || fail "version 0.99 did not install: $(cat "$work/setup.log")"
[ "$(uninstall_value DisplayVersion)" = 0.99 ] || fail "version 0.99 is not registered"
wine "$setup" /S </dev/null >"$work/setup.log" 2>&1 || fail "the silent installation failed: $(cat "$work/setup.log")"
check_installed "$default_dir"
# The search for what an uninstallation leaves finds what an installation makes.
[ -n "$(registry_traces)" ] || fail "the installation's registry entries cannot be found"
# Each Start-menu entry's program, as the shell starts it.
run_simulated_preset "$(unix_path "$(shortcut_program "$start_menu\\Orvanel ($simulated).lnk")")"
run_on_the_real_bus "$(unix_path "$(shortcut_program "$start_menu\\Orvanel.lnk")")"
run_bridge_without_settings "$(unix_path "$(shortcut_program "$start_menu\\Orvanel ($bridge).lnk")")"
run_bridge_check_entry "$start_menu\\Orvanel ($bridge) Check.lnk"
open_bridge_settings "$(unix_path "$(shortcut_program "$start_menu\\Orvanel ($bridge) Settings.lnk")")"

echo "== the same again over the installed copy"
wine "$setup" /S </dev/null >"$work/setup.log" 2>&1 || fail "installing over the installed copy failed: $(cat "$work/setup.log")"
check_installed "$default_dir"

echo "== while the program, the simulated copy or the bridge's runs: no installation, no uninstallation"
# The bridge's copy last: it holds its own Gpib-32.dll open.
for running in Orvanel.exe "$simulated/Orvanel.exe" "$bridge/Orvanel.exe"; do
    expect_refused_while_running "$running"
done

echo "== into another folder while Orvanel is installed: refused"
run_setup "$setup" '/D=C:\Elsewhere\Orvanel'
[ "$exit_status" -eq 4 ] || fail "a second installation elsewhere ended with status $exit_status, not 4"
expect_state running "a second installation elsewhere"

echo "== an installed file that cannot be removed: the uninstallation stops, the entry stays"
readme=$(unix_path "$default_dir")/README.txt
mv "$readme" "$work/README.txt"
mkdir -p "$readme/held"
run_quiet_uninstall
[ "$exit_status" -eq 5 ] || fail "the uninstallation beside a file it cannot remove ended with status $exit_status, not 5"
[ "$(uninstall_value InstallLocation)" = "$default_dir" ] || fail "the uninstall entry went before every installed file had"
[ -f "$(unix_path "$default_dir")/Uninstall.exe" ] || fail "the uninstaller went before every installed file had"
rm -r "$readme"
mv "$work/README.txt" "$readme"

echo "== silent uninstallation, with a file of the user's in the folder"
echo "measured on the bench" >"$(unix_path "$default_dir")/results.txt"
uninstall_quietly
expect_listing "$(unix_path "$default_dir")" results.txt
rm -r "$(unix_path "$default_dir")"
[ "$(cat "$driver")" = "the board's driver" ] || fail "the uninstallation touched the board's driver"
expect_nothing_left "in $default_dir"

echo "== /D= into a folder that holds another program's files: refused, the files kept"
other=$(unix_path 'C:\OtherTool')
mkdir -p "$other"
for file in README.txt Uninstall.exe Orvanel.exe; do echo "the other tool's $file" >"$other/$file"; done
state other
run_setup "$setup" '/D=C:\OtherTool'
[ "$exit_status" -eq 4 ] || fail "the installation into another program's folder ended with status $exit_status, not 4"
expect_state other "the installation into another program's folder"
rm -r "$other"

echo "== /D= into a new folder below a new one, twice: the folder above goes when empty, stays when not"
chosen='C:\Lab Tools\Orvanel'
# The permissions step as wine's libraries see it: wine keeps no access lists on its files.
run_setup "$setup" "/D=$chosen" trace+advapi,trace+security
[ "$exit_status" -eq 0 ] || fail "the installation into $chosen failed with status $exit_status"
grep -q 'ConvertStringSecurityDescriptorToSecurityDescriptorW L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"' "$work/setup.log" ||
    fail "the setup program did not make Program Files' access list (system and administrators full, users read and run, not inherited)"
grep -qF 'SetNamedSecurityInfoW L"C:\\Lab Tools\\Orvanel" 1 -2147483644 ' "$work/setup.log" ||
    fail "the setup program did not set the access list of $chosen, protected from inheritance"
check_installed "$chosen"
uninstall_quietly
[ ! -e "$(unix_path 'C:\Lab Tools')" ] || fail "the uninstallation left C:\Lab Tools: $(listing "$(unix_path 'C:\Lab Tools')")"
expect_nothing_left "with /D= into a new folder"
run_setup "$setup" "/D=$chosen"
[ "$exit_status" -eq 0 ] || fail "the second installation into $chosen failed with status $exit_status"
echo "a note of the user's" >"$(unix_path 'C:\Lab Tools')/notes.txt"
uninstall_quietly
expect_listing "$(unix_path 'C:\Lab Tools')" notes.txt
rm -r "$(unix_path 'C:\Lab Tools')"
expect_no_files_left "with /D= beside a file of the user's"

echo "== /D= into an empty folder, which stays"
empty=$(unix_path 'C:\Empty')
mkdir "$empty"
run_setup "$setup" '/D=C:\Empty'
[ "$exit_status" -eq 0 ] || fail "the installation into an empty folder failed with status $exit_status"
check_installed 'C:\Empty'
uninstall_quietly
[ -d "$empty" ] || fail "the uninstallation removed C:\Empty, which was there before"
[ -z "$(listing "$empty")" ] || fail "the uninstallation left in C:\Empty: $(listing "$empty")"
rmdir "$empty"
expect_no_files_left "with /D= into an empty folder"

echo "== the setup program's pages by keyboard, with the desktop shortcut; its uninstaller's, beside a running copy"
install_by_keyboard
check_installed "$default_dir" desktop
uninstall_by_keyboard
[ ! -e "$(unix_path "$default_dir")" ] || fail "the uninstallation left $default_dir"
expect_nothing_left "by keyboard, with a desktop shortcut"

echo "== the zip, unpacked into a folder of its own"
unpacked=$work/portable
unzip -q "$zip" -d "$unpacked" || fail "$zip does not unpack"
top=$(basename "$zip" -win32.zip)
expect_listing "$unpacked" "$top" "${unpacked_files[@]/#/$top/}"
expect_version_record "$unpacked/$top/Orvanel.exe"
run_simulated_preset "$unpacked/$top/$simulated/Orvanel.exe"

echo "PASS: installed, run, installed again, refused over a running copy, elsewhere and into another program's folder, uninstalled without a trace, with /D= too; the zip runs"
