#!/usr/bin/env bash
# Builds the viewer and opens the bundled manual; arguments go to kivo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
# A first configure leaves the tests out: they need packages the viewer does not.
options=()
[ -f build/CMakeCache.txt ] || options=(-DKIVO_TESTS=OFF)
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target kivo
exec build/src/kivo "$@"
