#!/usr/bin/env bash
# The Windows side of the platform layer, checked on this machine:
#   win32  the real 32-bit target (i686 mingw-w64), the layer and a small
#          program that links it (build/win32); must build without warnings
#   win64  the layer's tests for x86_64 (build/win64), run headless under
#          wine64 in a fresh prefix (build/win64/wineprefix), service
#          control manager, registry and event log included
# DORVANE_TEST_WINDOWS=0 skips the whole stage.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${DORVANE_TEST_WINDOWS:-1}" = 0 ]; then
  echo "Windows stage skipped (DORVANE_TEST_WINDOWS=0)"
  exit 0
fi
./scripts/install-windows-deps.sh

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
jobs="$(nproc)"

# Warnings fail the build here: the layer is only ever compiled by this stage.
build() {  # dir, arch, extra cmake options
  local dir="$1" arch="$2"
  shift 2
  cmake -S cmake/windows -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_CXX_FLAGS=-Werror "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}
build build/win32 i686
build build/win64 x86_64 -DDORVANE_WINDOWS_TESTS=ON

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
export WINEPREFIX="$PWD/build/win64/wineprefix" WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
# Until the set-up's wine session has ended, its service control manager
# would still answer for a moment and forget what the tests register.
"${wine%/*}/wineserver" -w
status=0
DORVANE_EXPECT_MAC="$expect_mac" DORVANE_EXPECT_HOST="$(hostname)" \
  timeout 300 "$wine" build/win64/dorvane_platform_tests.exe --gtest_brief=1 </dev/null || status=$?
# Ctrl+C and the password read need a console, which wine gives a program
# started on a terminal: run those again on one (script's pseudo-terminal).
console_tests='ServiceRunTest.*:ReadPasswordTest.ReadsTheConsole*'
DORVANE_REQUIRE_CONSOLE=1 timeout 120 script -qec \
  "'$wine' build/win64/dorvane_platform_tests.exe --gtest_brief=1 --gtest_color=no --gtest_filter='$console_tests'" \
  /dev/null </dev/null >build/win64/console-tests.log 2>&1 || status=$?
# The terminal's output is full of cursor controls; keep the test lines.
sed -e 's/\x1b\[1C/ /g' -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' build/win64/console-tests.log | tr -d '\r' | grep -E '^\[ *(OK|FAILED|PASSED|SKIPPED)|Failure|Expected|Which is' || true
"${wine%/*}/wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
exit "$status"
