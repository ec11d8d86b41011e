# shellcheck shell=sh
# What Orvanel's launchers share, sourced by each of them: a check of the driver's settings
# before the program starts, its reason shown to the person who started it, then the program.

# The first dialog tool that is there and can show the text, or none. show_window TITLE TEXT
# xmessage shows each line as it comes, as wide as the line, and a line wider than the screen
# is cut off there: its text is wrapped at blanks first. zenity and kdialog wrap their own.
show_window() {
  if command -v xmessage >/dev/null 2>&1 &&
    printf '%s\n' "$2" | fold -s -w 64 |
    xmessage -title "$1" -center -buttons OK:0 -default OK -file - >/dev/null 2>&1; then
    return 0
  fi
  if command -v zenity >/dev/null 2>&1 &&
    zenity --error --title="$1" --no-markup --text="$2" >/dev/null 2>&1; then
    return 0
  fi
  if command -v kdialog >/dev/null 2>&1 &&
    kdialog --title "$1" --error "$2" >/dev/null 2>&1; then
    return 0
  fi
  return 1
}

# check_then_start NAME TITLE PROGRAM CHECK...: runs the command CHECK..., the driver's own
# checker, which prints why the driver cannot use its settings and fails, or prints nothing. The
# reason goes to the error output after NAME and, where that is no terminal (a desktop
# launcher), into a window titled TITLE; then PROGRAM replaces the launcher, started all the
# same.
check_then_start() {
  check_name=$1 check_title=$2 check_program=$3
  shift 3
  status=0
  message=$("$@") || status=$?
  if [ "$status" -ne 0 ]; then
    [ -n "$message" ] || message="The driver's settings could not be checked (status $status)."
    printf '%s: %s\n' "$check_name" "$message" >&2
    if [ ! -t 2 ]; then
      show_window "$check_title" "$message" || true
    fi
  fi
  exec "$check_program"
}

# run_showing_faults TITLE PREFIX PROGRAM: runs PROGRAM, with a driver of ours loaded into it,
# and ends with its status. Where the error output is no terminal (a desktop launcher), each line
# of it that begins with PREFIX (the driver saying, in one line, what went wrong) is also shown in
# a window titled TITLE, wrapped, while the program goes on; every line still reaches the error
# output. The launcher stays until the last of those windows is closed.
run_showing_faults() {
  if [ -t 2 ] || ! folder=$(mktemp -d "${TMPDIR:-/tmp}/orvanel-faults-XXXXXX"); then
    "$3"
    return
  fi
  if ! mkfifo "$folder/stderr"; then
    rm -rf "$folder"
    "$3"
    return
  fi
  show_each_fault "$1" "$2" <"$folder/stderr" &
  watcher=$!
  status=0
  "$3" 2>"$folder/stderr" || status=$?
  wait "$watcher" || true
  rm -rf "$folder"
  return "$status"
}

# show_each_fault TITLE PREFIX: the error output's lines, read from the standard input, passed on;
# a window for each that begins with PREFIX.
show_each_fault() {
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$line" >&2
    case $line in
      "$2"*) show_window "$1" "$(printf '%s\n' "${line#"$2"}" | fold -s -w 76)" & ;;
    esac
  done
  wait
}
