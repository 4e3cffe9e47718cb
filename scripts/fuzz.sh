#!/usr/bin/env bash
# Builds one fuzz target of tests/fuzz with clang and libFuzzer, then runs it for a given time.
# Usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   TARGET: line_framer link_packet mdns_reader standard_codec stored_records upload_names http_request
# New interesting inputs collect in build/fuzz/corpus/TARGET (not kept in the repository); a
# failing input is written to build/fuzz/artifacts/. Once its fault is fixed, copy it into
# tests/fuzz/corpus/TARGET/regressions so that scripts/test.sh replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  sed -n '2,8p' "$0"
  exit 2
fi
target=$1
seconds=$2
shift 2
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_COMPILER=clang-14 -DPARLIO_FUZZ=ON -DPARLIO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" --parallel "${PARLIO_FUZZ_JOBS:-3}"
corpus=tests/fuzz/corpus/$target
work=$build/corpus/$target
mkdir -p "$work" "$build/artifacts"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
exec "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/artifacts/$target-" "$@" "$work" "$corpus/seeds" "$corpus/regressions"
