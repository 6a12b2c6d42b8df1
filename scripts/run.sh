#!/usr/bin/env bash
# Installs the packages, builds the program in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVENAR_TESTS=OFF
cmake --build "$BUILD"
exec "$BUILD/app/tolvenar" "$@"
