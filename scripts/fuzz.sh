#!/usr/bin/env bash
# Builds one fuzz target of tests/fuzz with clang and libFuzzer, then runs it for a given time.
# Usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   TARGET: line_framer link_packet mdns_reader standard_codec stored_records upload_names http_request,
#   or "all": every target is built, then each runs for SECONDS in turn (CI does this).
# New interesting inputs collect in build/fuzz/corpus/TARGET (not kept in the repository); a
# failing input is written to build/fuzz/artifacts/. Once its fault is fixed, copy it into
# tests/fuzz/corpus/TARGET/regressions so that scripts/test.sh replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  sed -n '2,9p' "$0"
  exit 2
fi
target=$1
seconds=$2
shift 2
targets=(line_framer link_packet mdns_reader standard_codec stored_records upload_names http_request)
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_COMPILER=clang-14 -DPARLIO_FUZZ=ON -DPARLIO_BUILD_BENCH=OFF >/dev/null
if [ "$target" = all ]; then
  run=("${targets[@]}")
else
  run=("$target")
fi
cmake --build "$build" --target "${run[@]/#/fuzz_}" --parallel "${PARLIO_FUZZ_JOBS:-3}"
mkdir -p "$build/artifacts"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
for name in "${run[@]}"; do
  corpus=tests/fuzz/corpus/$name
  work=$build/corpus/$name
  mkdir -p "$work" "$corpus/seeds" "$corpus/regressions"
  echo "fuzz: $name for $seconds s"
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$name-" "$@" "$work" "$corpus/seeds" "$corpus/regressions"
done
