#!/usr/bin/env bash
# The Windows product, built here with mingw-w64 and tested under wine64:
#   libraries  SQLite, expat, libcurl from Debian's source packages for both
#              architectures (scripts/windows-deps.sh; cached outside the
#              clone, so only a machine's first run builds them)
#   win32      i686, the deliverable: dorvane.exe and dorvane-setup.exe,
#              warnings as errors, Windows DLLs only (build/win32)
#   win64      x86_64 of the same sources (build/win64), which this machine
#              can run: the unit suite and the platform layer's tests under
#              wine64, then both programs end to end against the Linux
#              stand-in (tests/e2e/windows_round_trip.sh)
#   packages   the two zips of scripts/package-windows.sh
#   installers the two MSIs of scripts/package-msi.sh; the x64 one installed,
#              upgraded and removed under wine64, the x86 one read
#              (tests/e2e/windows_msi.sh)
# Each step's time is printed at the end. DORVANE_TEST_WINDOWS=0 skips the
# whole stage; DORVANE_LINUX_BUILD names the Linux build whose stand-in the
# round trip talks to (default build/rel, built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${DORVANE_TEST_WINDOWS:-1}" = 0 ]; then
  echo "Windows stage skipped (DORVANE_TEST_WINDOWS=0)"
  exit 0
fi
./scripts/install-windows-deps.sh

timings=()
step() {  # name, then the command; notes how long it took
  local name="$1" start=$SECONDS
  shift
  echo "== windows: $name"
  local rc=0
  "$@" || rc=$?
  timings+=("$(printf '  %-26s %4ds' "$name" $((SECONDS - start)))")
  return "$rc"
}

# The two architectures' libraries at once: their builds are mostly
# configure scripts, which keep one core busy each.
libraries() {
  local log=build/windows-deps-i686.log status=0
  mkdir -p build
  ./scripts/windows-deps.sh i686 >"$log" 2>&1 &
  local pid=$!
  ./scripts/windows-deps.sh x86_64 | grep -E '^(building|built|fetching|added|[a-z]+\.exe|SQLite|libcurl|expat)' || true
  wait "$pid" || status=$?
  grep -E '^(building|built|fetching)' "$log" || true
  [ "$status" = 0 ] || { cat "$log" >&2; return 1; }
}
step libraries libraries
step "i686 build" ./scripts/windows-build.sh i686 build/win32 dorvane dorvane-setup -- -DDORVANE_BUILD_TESTS=OFF
step "x86_64 build" ./scripts/windows-build.sh x86_64 build/win64
step "imports" bash -c './scripts/windows-imports.sh i686 build/win32/dorvane.exe build/win32/dorvane-setup.exe &&
  ./scripts/windows-imports.sh x86_64 build/win64/dorvane.exe build/win64/dorvane-setup.exe'

# The host's own rule for the first hardware address (interfaces in index
# order, the first with a non-zero address): the Windows side must name the
# same machine through wine.
expect_mac=""
for dev in $(for d in /sys/class/net/*; do echo "$(cat "$d/ifindex") $(basename "$d")"; done | sort -n | cut -d' ' -f2); do
  addr="$(cat "/sys/class/net/$dev/address" 2>/dev/null || true)"
  if [ -n "$addr" ] && [ -n "${addr//[0:]/}" ]; then expect_mac="$addr"; break; fi
done

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64)"
wineserver="${wine%/*}/wineserver"
status=0
unit_tests() {
  export WINEPREFIX="$PWD/build/win64/wineprefix" WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1
  # Until the set-up's wine session has ended, its service control manager
  # would still answer for a moment and forget what the tests register.
  "$wineserver" -w
  local rc=0
  # The tests left out under wine, each with its reason in the file.
  local excluded
  excluded="$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' tests/windows_exclusions.txt | tr -d ' ' | paste -sd:)"
  # The whole output goes to a file: on a failure or a hang its last lines
  # name the test.
  timeout 300 "$wine" build/win64/tests/dorvane_tests.exe --gtest_filter="-$excluded" </dev/null \
    >build/win64/unit-tests.log 2>&1 || rc=$?
  [ "$rc" = 124 ] && echo "dorvane_tests.exe HUNG under wine64 in: $(tr -d '\r' <build/win64/unit-tests.log | grep '^\[ RUN' | tail -n 1)" >&2
  tr -d '\r' <build/win64/unit-tests.log | grep -E '^\[ *(PASSED|FAILED) *\]|tests? from .* ran' || true
  if [ "$rc" != 0 ]; then
    echo "dorvane_tests.exe under wine64: status $rc; the last lines:" >&2
    tr -d '\r' <build/win64/unit-tests.log | tail -n 40 >&2
    status=1
  fi
  rc=0
  DORVANE_EXPECT_MAC="$expect_mac" DORVANE_EXPECT_HOST="$(hostname)" \
    timeout 300 "$wine" build/win64/tests/dorvane_platform_tests.exe --gtest_brief=1 </dev/null || rc=$?
  [ "$rc" = 0 ] || { echo "dorvane_platform_tests.exe under wine64: status $rc" >&2; status=1; }
  # Ctrl+C and the password read need a console, which wine gives a program
  # started on a terminal: run those again on one (script's pseudo-terminal).
  local console_tests='ServiceRunTest.*:ReadPasswordTest.ReadsTheConsole*'
  rc=0
  DORVANE_REQUIRE_CONSOLE=1 timeout 120 script -qec \
    "'$wine' build/win64/tests/dorvane_platform_tests.exe --gtest_brief=1 --gtest_color=no --gtest_filter='$console_tests'" \
    /dev/null </dev/null >build/win64/console-tests.log 2>&1 || rc=$?
  # The terminal's output is full of cursor controls; keep the test lines.
  sed -e 's/\x1b\[1C/ /g' -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' build/win64/console-tests.log | tr -d '\r' |
    grep -E '^\[ *(OK|FAILED|PASSED|SKIPPED)|Failure|Expected|Which is' || true
  [ "$rc" = 0 ] || { echo "console tests under wine64: status $rc" >&2; status=1; }
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  unset WINEPREFIX
}
step "unit tests (wine64)" unit_tests

linux="${DORVANE_LINUX_BUILD:-build/rel}"
if [ ! -x "$linux/tools/dorvane-devserver" ]; then
  [ -f "$linux/CMakeCache.txt" ] || cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$linux" --target dorvane-devserver -j"$(nproc)"
fi
step "round trip (wine64)" tests/e2e/windows_round_trip.sh build/win64 "$linux" || status=1
step packages ./scripts/package-windows.sh --no-build
step installers ./scripts/package-msi.sh --no-build
version=$(sed -n 's/.*kDefaultVersion = "\([^"]*\)".*/\1/p' src/storage/client/client.hpp)
step "installer (wine64)" tests/e2e/windows_msi.sh "build/dist/dorvane-$version-windows-x64.msi" \
  "build/dist/dorvane-$version-windows-x86.msi" || status=1

echo "== windows: timings"
printf '%s\n' "${timings[@]}"
exit "$status"
