#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Parlio.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARLIO_BUILD_TESTS=OFF -DPARLIO_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target Parlio
exec "$build/Parlio" "$@"
