#!/usr/bin/env bash
# Prints the full path of a host build's fake instruments (orvanel-fake-instrument, with the check
# tool's --find responder beside it), for the tests that run them beside programs the host cannot
# build natively (under wine, in an arm64 root): ORVANEL_HOST_FAKES, else scripts/test.sh's Qt 6
# build's, else build/'s, else one built into FOLDER/host-fakes. The build's own output goes to
# the error output.
#
# usage: host-fakes.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: host-fakes.sh FOLDER}
if [ -n "${ORVANEL_HOST_FAKES:-}" ]; then
  echo "$ORVANEL_HOST_FAKES"
  exit 0
fi
for candidate in build-test-qt6 build; do
  if [ -x "$candidate/fakes/orvanel-fake-instrument" ] &&
    [ -x "$candidate/fakes/orvanel-find-responder" ]; then
    echo "$PWD/$candidate/fakes/orvanel-fake-instrument"
    exit 0
  fi
done
cmake -S . -B "$dir/host-fakes" -G Ninja -DORVANEL_BUILD_UI=OFF -DORVANEL_WERROR=ON >/dev/null
cmake --build "$dir/host-fakes" --target orvanel_fake_instrument orvanel_find_responder \
  -j"$(nproc)" >&2
echo "$PWD/$dir/host-fakes/fakes/orvanel-fake-instrument"
