#!/usr/bin/env bash
# Installs the Debian packages that are missing, as root or through sudo.
#   bash scripts/deps.sh run    what building and running the viewer need
#   bash scripts/deps.sh test   that, and what the tests, benchmarks and fuzzing need
set -euo pipefail

# Building and running kivo and kivoc; md4c reads Markdown for kivoc import-md,
# zlib unpacks man pages,
# and man and groff format the pages for kivoc import-man.
RUN_PACKAGES=(cmake make g++ pkg-config libncurses-dev libvterm-dev libmd4c-dev zlib1g-dev man-db groff-base)
# The tests only: GoogleTest, tmux for the end-to-end runs, clang for the fuzz
# target, a PDF printer (CUPS) with its tools for the printing test, and a
# real shell and editor to run under the resident mode.
TEST_PACKAGES=(libgtest-dev tmux bash vim clang cups printer-driver-cups-pdf poppler-utils fonts-dejavu-core)

case "${1:-run}" in
  run) wanted=("${RUN_PACKAGES[@]}"); why="to build and run kivo" ;;
  test) wanted=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"); why="to build kivo and run its tests" ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "Missing packages $why: ${missing[*]} (run as root or install them)" >&2
  exit 1
fi
echo "Installing the missing packages $why: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
