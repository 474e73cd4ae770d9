#!/usr/bin/env bash
# Builds the viewer and opens the bundled manual; arguments go to kivo.
# kivoc is built beside it: build/tools/kivoc import-man --section 1 then
# makes manuals of this machine's man pages, and kivo ls shows the page of ls.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
# A first configure leaves the tests out: they need packages the viewer does not.
options=()
[ -f build/CMakeCache.txt ] || options=(-DKIVO_TESTS=OFF)
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target kivo kivoc
exec build/src/kivo "$@"
