#!/usr/bin/env bash
# Builds the Debian package into build-package/ (or the folder given) with Debian's build flags,
# and checks it: lintian finds no error, the desktop entry and the AppStream record validate.
# "--arch arm64" cross-builds the arm64 package instead (into build-package-arm64/ unless a folder
# is given). Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=$(dpkg --print-architecture)
if [ "${1:-}" = --arch ]; then
  arch=${2:?"usage: scripts/package.sh [--arch arm64] [FOLDER]"}
  shift 2
fi
cross=()
case $arch in
  "$(dpkg --print-architecture)") scripts/setup.sh package; dir=${1:-build-package} ;;
  arm64)
    scripts/setup.sh package arm64
    dir=${1:-build-package-arm64}
    cross=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
    ;;
  *) echo "package.sh: no build for the architecture '$arch' (known: arm64)" >&2; exit 2 ;;
esac
# Debian's own flags for the package's architecture (hardening included); the build type adds
# none of its own.
flags() { DEB_HOST_ARCH=$arch dpkg-buildflags --get "$1"; }
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr "${cross[@]}" \
  -DORVANEL_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/orvanel_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/orvanel_*.deb)

echo "== lintian"
set +e
lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges'
lintian_status=${PIPESTATUS[0]}
set -e
[ "$lintian_status" -eq 0 ] || { echo "package.sh: lintian found errors" >&2; exit 1; }

contents="$dir/deb-contents"
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents"
echo "== the bridge, its launchers, check tool and sample settings"
private=usr/lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)/orvanel
for file in usr/bin/orvanel-bridge usr/bin/orvanel-bridge-check "$private/launcher.lib.sh" \
  "$private/bridge/libgpib.so.0" \
  usr/share/orvanel/bridge.toml usr/share/man/man1/orvanel-bridge.1.gz \
  usr/share/man/man1/orvanel-bridge-check.1.gz; do
  [ -e "$contents/$file" ] || { echo "package.sh: the package lacks /$file" >&2; exit 1; }
done
echo "== the user's guide among the package's documents, named by every manual page"
guide=usr/share/doc/orvanel/README.md.gz
[ -f "$contents/$guide" ] || { echo "package.sh: the package lacks /$guide" >&2; exit 1; }
zcat "$contents/$guide" >"$dir/guide.md"
for text in "## With a real analyzer" "## With a LAN gateway or a USB adapter" "portmapper_port" \
  "connect_timeout" "**The failure log.**" "## Recording a session at the bench" \
  "## When something goes wrong" "orvanel-bridge-check \"TCPIP0::192.0.2.10::gpib0,8::INSTR\""; do
  grep -qF "$text" "$dir/guide.md" || { echo "package.sh: /$guide lacks \"$text\"" >&2; exit 1; }
done
# The part on building and testing stays in the source tree.
! grep -q '^## On a fresh Debian 12 machine' "$dir/guide.md" ||
  { echo "package.sh: /$guide holds the developers' part of the README" >&2; exit 1; }
for page in "$contents"/usr/share/man/man1/*.1.gz; do
  zcat "$page" | grep -qF "/$guide" || { echo "package.sh: ${page#"$contents"} does not name /$guide" >&2; exit 1; }
done
echo "== desktop entry and AppStream record"
desktop-file-validate "$contents"/usr/share/applications/*.desktop
# Every icon the entry names, its own and its actions', is in the package.
sed -n 's/^Icon=//p' "$contents"/usr/share/applications/*.desktop | while read -r icon; do
  ls "$contents"/usr/share/icons/hicolor/*/apps/"$icon".* >/dev/null 2>&1 ||
    { echo "package.sh: the desktop entry names the icon '$icon', which the package lacks" >&2; exit 1; }
done
# --no-net: the machine reaches Debian's archive only, not the project's web address.
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml
echo "$deb"
