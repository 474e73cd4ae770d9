#!/usr/bin/env bash
# Builds the viewer and opens the bundled manual.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target kivo
exec build/src/kivo "$@"
