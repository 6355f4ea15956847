# Sourced by cmake/main.sh and cmake/test.sh: installs what the machine lacks, configures and
# builds the tree in the build folder (--build-dir DIR as the first arguments, else build), starts
# its private Wine prefix and stops it again when the calling script ends. Leaves the repository
# root in $root, the build folder in $bdir, the job count in $jobs and the remaining arguments in
# "$@".
set -e
cd "$(dirname "${BASH_SOURCE[0]}")/.."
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
