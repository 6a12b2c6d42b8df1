#!/usr/bin/env bash
# Builds the decoders' fuzz targets with clang (libFuzzer) and runs each for
# FUZZ_SECONDS (default 10). Run by hand; the test command does not.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
FUZZ_BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVENAR_FUZZ=ON -DTOLVENAR_TESTS=OFF -DTOLVENAR_FUZZ_SECONDS="${FUZZ_SECONDS:-10}"
cmake --build "$FUZZ_BUILD" --target fuzzers
ctest --test-dir "$FUZZ_BUILD" --output-on-failure -L fuzz -j "$(nproc)"
