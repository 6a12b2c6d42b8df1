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
# GCC 12's runtime can take a dynamic TLS block for an old glibc header and
# read past it while checking for leaks at exit ("Tracer caught signal 11"),
# failing a test that passed; not intercepting __tls_get_addr avoids that.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
# Most tests spend their time waiting on sockets, timers and the X server, so
# four run per core (on two cores the suite takes 151 s instead of 271 s),
# bounded by memory at about 1 GiB for a sanitized app test program.
TEST_JOBS=$(( $(nproc) * 4 ))
MEMORY_JOBS=$(( $(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo) / 1024 ))
[ "$MEMORY_JOBS" -ge 1 ] || MEMORY_JOBS=1
[ "$TEST_JOBS" -le "$MEMORY_JOBS" ] || TEST_JOBS=$MEMORY_JOBS
ctest --test-dir "$BUILD" --output-on-failure -j "$TEST_JOBS"

# The decoders' fuzz targets, built with clang and run for a few seconds each;
# a crash, leak or running out of memory fails the run.
TOLVENAR_DEPS_DONE=1 ./scripts/fuzz.sh
