#!/usr/bin/env bash
# Builds the document reader's fuzz target natively (clang, libFuzzer, AddressSanitizer) and
# runs it for a bounded time, seeded with documents the store's writer makes.
#   bash tests/fuzz/run.sh [seconds]      (default 60)
# Exits non-zero when the target crashes or a sanitizer reports; the input that did it is left
# in the build folder (crash-*, leak-*, timeout-*).
set -e
secs=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${QIV_FUZZ_BUILD:-$root/build-fuzz}
if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  bash "$root/cmake/deps.sh"
fi
mkdir -p "$out"
cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build "$out" -j"${QIV_JOBS:-4}" >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }
corpus="$out/corpus"
mkdir -p "$corpus"
"$out/qiv_make_seeds" "$corpus"
cd "$out"
./qiv_reader_fuzz -max_total_time="$secs" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$corpus"
