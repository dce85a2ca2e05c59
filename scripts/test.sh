#!/usr/bin/env bash
# Installs what is missing, then builds and runs the test suite three ways:
#   asan  Debug with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan), whole suite
#   rel   Release, -O2 without assertions as shipped (build/rel), whole suite
#   tsan  ThreadSanitizer (build/tsan), the suites of the parts that run threads
#         (ctest label concurrent, given in tests/CMakeLists.txt)
# then the Debian package in a throwaway root, the Windows stage and fuzzing.
# Arguments go to every ctest run (for example -R 'LoggerTest' or
# --repeat until-fail:3). DORVANE_TEST_BUILDS="asan rel" runs only those builds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

builds=(${DORVANE_TEST_BUILDS:-asan rel tsan})
jobs="$(nproc)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

timings=()
stage() {  # name, then the command; notes how long it took
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%-22s %4ds' "$name" $((SECONDS - start)))")
}

for b in "${builds[@]}"; do
  dir="build/$b"
  targets=()
  case "$b" in
    asan) config=(-DCMAKE_BUILD_TYPE=Debug -DDORVANE_SANITIZE=ON) ;;
    rel) config=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DDORVANE_SANITIZE=OFF) ;;
    # Only the tests are built: the programs and benchmarks gain nothing here.
    tsan) config=(-DCMAKE_BUILD_TYPE=Debug -DDORVANE_SANITIZE=thread -DDORVANE_BUILD_BENCH=OFF)
          targets=(--target dorvane_tests) ;;
    *) echo "unknown build: $b (asan, rel or tsan)" >&2; exit 2 ;;
  esac
  cmake -S . -B "$dir" -G Ninja "${config[@]}" "${launcher[@]}" >/dev/null
  stage "$b build" cmake --build "$dir" -j"$jobs" "${targets[@]}"
  if [ "$b" = tsan ]; then
    stage "$b tests" ctest --test-dir "$dir" --output-on-failure -j"$jobs" -L concurrent "$@"
  else
    stage "$b tests" ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@"
  fi
done
# The Debian package installed, upgraded and purged in a throwaway root
# (a chroot, so as root only); DORVANE_TEST_DEB=0 skips it.
if [[ " ${builds[*]} " == *" rel "* ]] && [ "${DORVANE_TEST_DEB:-1}" != 0 ] && [ "$(id -u)" -eq 0 ]; then
  stage "deb package" tests/package/deb_test.sh build/rel
fi
stage "windows" ./scripts/test-windows.sh  # DORVANE_TEST_WINDOWS=0 skips it
stage "fuzz (15 s a target)" ./scripts/fuzz.sh 15

echo "== timings"
printf '%s\n' "${timings[@]}"
