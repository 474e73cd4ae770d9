#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   BUILD_DIR  build folder (default: build)
#   SANITIZE=1 build with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
SAN=OFF
[ "${SANITIZE:-0}" = 1 ] && SAN=ON
cmake -S . -B "$BUILD_DIR" -DKIVO_SANITIZE=$SAN >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
