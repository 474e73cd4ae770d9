#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
#   BUILD_DIR  build folder (default: build)
#   SANITIZE=1 build with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
BUILD_DIR=${BUILD_DIR:-build}
SAN=OFF
BENCH=ON
# The benchmarks hold no tests: a sanitizer build leaves them out.
[ "${SANITIZE:-0}" = 1 ] && SAN=ON && BENCH=OFF
cmake -S . -B "$BUILD_DIR" -DKIVO_SANITIZE=$SAN -DKIVO_TESTS=ON -DKIVO_BENCH=$BENCH -DKIVO_WERROR=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
