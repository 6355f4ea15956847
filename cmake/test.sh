#!/usr/bin/env bash
# Builds everything and runs all tests under Wine: every test case in a process of its own
# (label "case") and every test program once whole (label "whole", tests "whole:<program>").
#   bash cmake/test.sh [--build-dir DIR] [extra ctest arguments]   (e.g. -L whole, -LE whole)
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
bdir=build
if [ "$1" = "--build-dir" ]; then bdir=$2; shift 2; fi
mkdir -p "$bdir"; bdir=$(cd "$bdir" && pwd)
bash cmake/deps.sh
jobs=${QIV_JOBS:-6}
cmake -S . -B "$bdir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >"$bdir/cmake.log" 2>&1 || { cat "$bdir/cmake.log"; exit 1; }
cmake --build "$bdir" -j"$jobs" 2>&1 | grep -E 'error|warning: unused|Error|\*\*\*' | head -100 || true
cmake --build "$bdir" -j"$jobs" >/dev/null 2>&1 || { cmake --build "$bdir" 2>&1 | tail -40; exit 1; }
bash cmake/wineprefix.sh "$bdir" start
trap 'bash "$root/cmake/wineprefix.sh" "$bdir" stop' EXIT
cd "$bdir"
# A test that fails is run once more before it counts as failed: under full load Wine has been
# seen to fault while a finished test program was exiting (twice in many runs, not reproduced).
ctest --output-on-failure -j"$jobs" --timeout 300 --repeat until-pass:2 "$@"
