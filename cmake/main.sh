#!/usr/bin/env bash
# Builds everything and runs the main job: the stand-in host loads QIVLINK3.DLL and drives it.
#   bash cmake/main.sh [--build-dir DIR]
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
bdir=build
if [ "$1" = "--build-dir" ]; then bdir=$2; shift 2; fi
mkdir -p "$bdir"; bdir=$(cd "$bdir" && pwd)
bash cmake/deps.sh
jobs=${QIV_JOBS:-6}
cmake -S . -B "$bdir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >"$bdir/cmake.log" 2>&1 || { cat "$bdir/cmake.log"; exit 1; }
cmake --build "$bdir" -j"$jobs" >/dev/null 2>&1 || { cmake --build "$bdir" 2>&1 | tail -40; exit 1; }
bash cmake/wineprefix.sh "$bdir" start
trap 'bash "$root/cmake/wineprefix.sh" "$bdir" stop' EXIT
if [ -f "$bdir/bin/TESSARIN.EXE" ]; then
  bash cmake/wine-run.sh "$bdir/bin/TESSARIN.EXE" "$@"
else
  echo "QIVLINK3.DLL exports:"
  i686-w64-mingw32-objdump -p "$bdir/bin/QIVLINK3.DLL" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'
fi
