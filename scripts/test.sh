#!/usr/bin/env bash
# Installs the packages, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVENAR_SANITIZE=ON -DTOLVENAR_TESTS=ON
cmake --build "$BUILD"
source ./scripts/services.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"

# The decoders' fuzz targets, built with clang and run for a few seconds each.
FUZZ_BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVENAR_FUZZ=ON -DTOLVENAR_TESTS=OFF -DTOLVENAR_FUZZ_SECONDS="${FUZZ_SECONDS:-10}"
cmake --build "$FUZZ_BUILD" --target fuzzers
ctest --test-dir "$FUZZ_BUILD" --output-on-failure -L fuzz -j "$(nproc)"
