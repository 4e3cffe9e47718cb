#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check-core-includes.sh
python3 scripts/check-include-cycles.py
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPARLIO_SANITIZE=ON
cmake --build "$build" --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Leaks are detected; system libraries that keep memory until exit are listed in tests/lsan.supp
# (ctest passes that file to every test as well).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Every fuzz target must build with clang and libFuzzer and run: a few seconds each (the replays
# of their seeds and regressions are tests of the normal build). Before the tests, so that their
# summary closes the output.
PARLIO_FUZZ_JOBS=$(nproc) scripts/fuzz.sh all "${PARLIO_FUZZ_SECONDS:-5}" -print_final_stats=0 >build/fuzz-smoke.log 2>&1 \
  || { tail -n 60 build/fuzz-smoke.log; echo "fuzz smoke run failed"; exit 1; }
grep '^fuzz: \|Done [0-9]* runs' build/fuzz-smoke.log || true
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
