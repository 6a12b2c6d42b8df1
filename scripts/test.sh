#!/usr/bin/env bash
# Installs the packages, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/test}
# -Og with line tables only: the sanitizers' reports keep their file and
# line, and on two cores the sanitized build takes about a quarter less than
# at -O1 for a few seconds more of tests.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVENAR_SANITIZE=ON -DTOLVENAR_TESTS=ON \
  -DCMAKE_C_FLAGS_DEBUG="-Og -g1" -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1"
cmake --build "$BUILD"
source ./scripts/services.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"

# The decoders' fuzz targets, built with clang and run for a few seconds each;
# a crash, leak or running out of memory fails the run.
TOLVENAR_DEPS_DONE=1 ./scripts/fuzz.sh
