#!/usr/bin/env bash
# Builds everything and runs the main job: the stand-in host loads QIVLINK3.DLL and drives it.
#   bash cmake/main.sh [--build-dir DIR] [arguments of TESSARIN.EXE]
source "$(dirname "$0")/build-and-start.sh"
bash cmake/wine-run.sh "$bdir/bin/TESSARIN.EXE" "$@"
