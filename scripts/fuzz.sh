#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/, and fuzzes each for the given seconds (default 300), starting from fuzz/corpus/.
# New inputs go to build-fuzz/corpus/, a failing one to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
scripts/setup.sh

dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANEL_FUZZ=ON -DORVANEL_SANITIZE=address,undefined -DORVANEL_WERROR=ON \
  -DORVANEL_BUILD_UI=OFF -DORVANEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)"

status=0
mkdir -p "$dir/artifacts"
# The _endless targets start from their reader's corpus.
for target in leading_number answer_count command2 command3 command4 scenario recording rpc_reply \
    adapter_reply rpc_reply_endless adapter_reply_endless; do
  mkdir -p "$dir/corpus/$target"
  echo "== fuzz $target for $seconds s"
  if ! "$dir/fuzz/${target}_fuzz" "$dir/corpus/$target" "fuzz/corpus/${target%_endless}" \
      -max_total_time="$seconds" -max_len=512 -timeout=60 -rss_limit_mb=4096 \
      -artifact_prefix="$dir/artifacts/$target-" >"$dir/$target.log" 2>&1; then
    tail -n 40 "$dir/$target.log"
    status=1
  fi
  grep -E "^#[0-9]+ *DONE|^Done" "$dir/$target.log" | tail -n 1 || true
done
exit $status
