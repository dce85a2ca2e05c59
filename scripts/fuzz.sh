#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan and UBSan) into
# build/fuzz and runs each for the given number of seconds (default 60),
# starting from a copy of its seed corpus in build/fuzz/corpus/ (the
# repository's corpus is never written). Stops at the first crash, leak,
# sanitizer report or time-out; the reproducer is left in build/fuzz/.
#   scripts/fuzz.sh [seconds] [target...]
# FUZZ_JOBS=2 runs that many targets at once (each logs to build/fuzz/<target>.log);
# FUZZ_BUILD_DIR builds and runs elsewhere than build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

seconds="${1:-60}"
shift || true

# clang and its fuzzer runtime.
./scripts/install-deps.sh clang libclang-rt-dev

dir="${FUZZ_BUILD_DIR:-build/fuzz}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDORVANE_FUZZ=ON -DDORVANE_SANITIZE=OFF -DDORVANE_BUILD_TESTS=OFF -DDORVANE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target dorvane_fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# Longest input per target, and its dictionary.
max_len() {
  case "$1" in
    fuzz_xml_root) echo 16384 ;;
    fuzz_answers|fuzz_config_json) echo 8192 ;;
    *) echo 1024 ;;
  esac
}
# Options of one target: the interesting inputs of the root-tag reader and
# of the layers are long (a prolog before the tag, many lines of variables
# and flags), so their inputs may take the full length at once rather than
# grow slowly.
extra() {
  case "$1" in
    fuzz_xml_root|fuzz_config_layers) echo -len_control=0 ;;
  esac
}
dict() {
  case "$1" in
    fuzz_xml_root) echo fuzz/dict/xml.dict ;;
    fuzz_answers|fuzz_config_json) echo fuzz/dict/json.dict ;;
    fuzz_config_layers) echo fuzz/dict/config_layers.dict ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {  # target; prints the final statistics, fails on any finding
  local t="$1" corpus="$dir/corpus/$1" d
  mkdir -p "$corpus" "$dir/artifacts/$t"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")"
              -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t/")
  d="$(dict "$t")"
  [ -n "$d" ] && args+=(-dict="$d")
  d="$(extra "$t")"
  [ -n "$d" ] && args+=("$d")
  if ! "$dir/fuzz/$t" "${args[@]}" "$corpus" >"$dir/$t.log" 2>&1; then
    echo "== $t: FAILED (log: $dir/$t.log, reproducer in $dir/artifacts/$t/)" >&2
    grep -E "ERROR|invariant|SUMMARY|^  " "$dir/$t.log" | head -20 >&2 || tail -5 "$dir/$t.log" >&2
    return 1
  fi
  # "cov: 2354 ft: 7327 exec/s: 1491 runs: 896469 peak rss: 520 MB"
  awk -v t="$t" '/DONE/ { cov = $4; ft = $6; eps = $(NF - 2) }
    /stat::number_of_executed_units/ { runs = $2 } /stat::peak_rss_mb/ { rss = $2 }
    END { printf "== %s: ok; cov: %s ft: %s exec/s: %s runs: %s peak rss: %s MB\n", t, cov, ft, eps, runs, rss }' "$dir/$t.log"
}

jobs="${FUZZ_JOBS:-1}"
failed=0
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$dir/fuzz/$t" ]; then echo "no such fuzz target: $t" >&2; exit 2; fi
  if [ "$jobs" -le 1 ]; then
    run "$t" || exit 1
  else
    run "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
      [ "$failed" -eq 0 ] || break
    fi
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
