#!/usr/bin/env bash
# Builds the fuzz targets natively (clang, libFuzzer, AddressSanitizer) and runs each for a
# bounded time: the document reader, seeded with documents the store's writer makes, and one
# target per byte reader of the library (readers/), seeded with small valid inputs.
#   bash tests/fuzz/run.sh [seconds per target] [target...]     (default 20, every target)
# Every input kept in tests/fuzz/regressions/<target>/ (each once found a fault) is replayed first.
# Targets run two at a time (QIV_FUZZ_PARALLEL). Exits non-zero when a target crashes, a
# sanitizer reports, an input times out or leaks; the input that did it is left in the build
# folder (<target>-crash-*, -leak-*, -timeout-*).
set -e
secs=${1:-20}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${QIV_FUZZ_BUILD:-$root/build-fuzz}
if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  bash "$root/cmake/deps.sh"
fi
mkdir -p "$out"
cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build "$out" -j"${QIV_JOBS:-4}" >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader $(cat "$out/reader_targets.txt" | tr ';' ' '))
mkdir -p "$out/corpus"
"$out/qiv_make_seeds" "$out/corpus"
"$out/qiv_make_reader_seeds" "$out/seeds"
cd "$out"
# One target: its kept inputs replayed, then fuzzed; its log in $out/<target>.log.
run_target() {
  local t=$1 corpus maxlen regress
  if [ "$t" = reader ]; then
    corpus="$out/corpus"; maxlen=16384
  else
    corpus="$out/corpus-$t"; maxlen=4096
    mkdir -p "$corpus"
    cp -n "$out/seeds/$t"/* "$corpus"/ 2>/dev/null || true
  fi
  regress="$here/regressions/$t"
  : >"$out/$t.log"
  if [ -d "$regress" ] && [ -n "$(ls -A "$regress")" ]; then
    echo "== $t: replaying $(ls "$regress" | wc -l) kept input(s)" >>"$out/$t.log"
    "./qiv_${t}_fuzz" -runs=0 -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$out/$t-" "$regress"/* >>"$out/$t.log" 2>&1 \
      || { echo "kept input of $t fails again" >>"$out/$t.log"; return 1; }
  fi
  echo "== $t: fuzzing ${secs}s" >>"$out/$t.log"
  "./qiv_${t}_fuzz" -max_total_time="$secs" -max_len="$maxlen" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/$t-" "$corpus" >>"$out/$t.log" 2>&1 \
    || { echo "fuzz target $t found a fault (input left in $out/$t-*)" >>"$out/$t.log"; return 1; }
}
# Targets run QIV_FUZZ_PARALLEL (default 2) at a time.
parallel=${QIV_FUZZ_PARALLEL:-2}
failed=0
for ((i = 0; i < ${#targets[@]}; i += parallel)); do
  pids=()
  batch=("${targets[@]:i:parallel}")
  for t in "${batch[@]}"; do run_target "$t" & pids+=($!); done
  for k in "${!pids[@]}"; do
    t=${batch[$k]}
    if wait "${pids[$k]}"; then
      grep -E "^== |^Done" "$out/$t.log"
    else
      tail -60 "$out/$t.log"
      failed=1
    fi
  done
done
exit $failed
