#!/usr/bin/env bash
# Builds the decoders' fuzz targets with clang (libFuzzer) and runs each for
# FUZZ_SECONDS (default 10). The test command runs it after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${TOLVENAR_DEPS_DONE:-}" ] || ./scripts/install-deps.sh
FUZZ_BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DTOLVENAR_FUZZ=ON -DTOLVENAR_TESTS=OFF -DTOLVENAR_FUZZ_SECONDS="${FUZZ_SECONDS:-10}"
cmake --build "$FUZZ_BUILD" --target fuzzers
ctest --test-dir "$FUZZ_BUILD" --output-on-failure -L fuzz -j "$(nproc)"
