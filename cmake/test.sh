#!/usr/bin/env bash
# Builds everything and runs all tests under Wine: every test case in a process of its own
# (label "case") and every test program once whole (label "whole", tests "whole:<program>").
#   bash cmake/test.sh [--build-dir DIR] [extra ctest arguments]   (e.g. -L whole, -LE whole)
source "$(dirname "$0")/build-and-start.sh"
cd "$bdir"
# A test that fails is run once more before it counts as failed: under full load Wine has been
# seen to fault while a finished test program was exiting (twice in many runs, not reproduced).
ctest --output-on-failure -j"$jobs" --timeout 300 --repeat until-pass:2 "$@"
