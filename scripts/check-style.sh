#!/usr/bin/env bash
# The house style as checks: every C++ file of ours formatted as .clang-format says (Debian's
# clang-format 14, since another version formats the same file differently), and every shell
# script clean under shellcheck. Lists each finding and exits non-zero on any.
set -euo pipefail
cd "$(dirname "$0")/.."

wanted_major=14
status=0

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-style.sh: $(pwd) is not a git checkout; the checks take their file list from git" >&2
  exit 1
fi
# The tree's files, committed or new, without what .gitignore leaves out (the build folders).
cpp_files=()
shell_files=()
while IFS= read -r -d "" f; do
  [ -f "$f" ] || continue
  case $f in
    *.cpp | *.h | *.hpp | *.cc) cpp_files+=("$f") ;;
    *.sh) shell_files+=("$f") ;;
    *)
      # Scripts without the suffix (.ci/run, the package's launcher) show it in their first line.
      if head -n 1 "$f" | grep -qE '^#!.*\b(ba|da)?sh\b'; then
        shell_files+=("$f")
      fi
      ;;
  esac
done < <(git ls-files -z --cached --others --exclude-standard)

# Debian installs each version under its own name, and the plain name for the default one.
clang_format=${CLANG_FORMAT:-clang-format-$wanted_major}
command -v "$clang_format" >/dev/null || clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-style.sh: $clang_format is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
version=$("$clang_format" --version)
major=$(sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p' <<<"$version")
if [ "$major" != "$wanted_major" ]; then
  echo "check-style.sh: found '$version'; the tree is formatted with clang-format $wanted_major" \
    "(Debian 12's clang-format-14 package); set CLANG_FORMAT to that one" >&2
  exit 1
fi

echo "== clang-format $wanted_major over ${#cpp_files[@]} C++ files"
if ! "$clang_format" --dry-run --Werror "${cpp_files[@]}"; then
  echo "check-style.sh: files above differ from .clang-format; 'clang-format -i FILE' fixes them" >&2
  status=1
fi

if ! command -v shellcheck >/dev/null; then
  echo "check-style.sh: shellcheck is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
echo "== shellcheck over ${#shell_files[@]} shell scripts"
# -x follows the files a script sources, from the script's own folder.
if ! shellcheck -x -P SCRIPTDIR "${shell_files[@]}"; then
  echo "check-style.sh: shellcheck findings above; fix them or disable one on its line, with the reason" >&2
  status=1
fi

# A file that others source is told from a script by its name alone: NAME.lib.sh, with no "#!"
# line and not executable; every other NAME.sh is a script, which starts with its "#!" line and
# is executable.
echo "== libraries (*.lib.sh) and scripts (*.sh) told apart"
for f in "${shell_files[@]}"; do
  first=$(head -n 1 "$f")
  case $f in
    *.lib.sh)
      if [[ $first == '#!'* ]] || [ -x "$f" ]; then
        echo "$f: a sourced library has no \"#!\" line and is not executable (a script is not named *.lib.sh)"
        status=1
      fi
      ;;
    *.sh)
      if [[ $first != '#!'* ]] || [ ! -x "$f" ]; then
        echo "$f: a script starts with its \"#!\" line and is executable (a sourced library is named *.lib.sh)"
        status=1
      fi
      ;;
  esac
done

[ $status -eq 0 ] && echo "check-style.sh: clean"
exit $status
