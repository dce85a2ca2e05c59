#!/usr/bin/env bash
# Builds the product for Windows with mingw-w64 into a build folder:
#
#   scripts/windows-build.sh i686|x86_64 BUILD_DIR [TARGET...] [-- CMAKE_OPTION...]
#
# The third-party libraries come from scripts/windows-deps.sh (cached
# outside the clone); warnings fail the build. Without targets it builds
# everything the folder configures (the tests too, unless
# -DDORVANE_BUILD_TESTS=OFF is given).
set -euo pipefail
cd "$(dirname "$0")/.."
arch="${1:-}" dir="${2:-}"
case "$arch" in
  i686|x86_64) ;;
  *) echo "usage: $0 i686|x86_64 BUILD_DIR [TARGET...] [-- CMAKE_OPTION...]" >&2; exit 2 ;;
esac
[ -n "$dir" ] || { echo "usage: $0 i686|x86_64 BUILD_DIR [TARGET...] [-- CMAKE_OPTION...]" >&2; exit 2; }
shift 2
targets=() options=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then shift; options=("$@"); break; fi
  targets+=("$1"); shift
done

deps_log="$(mktemp)"
if ! ./scripts/windows-deps.sh "$arch" >"$deps_log" 2>&1; then
  cat "$deps_log" >&2; rm -f "$deps_log"; exit 1
fi
# Only what was built anew is worth showing.
grep -E '^(building|built|fetching|added)' "$deps_log" || true
rm -f "$deps_log"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake" \
  -DDORVANE_WINDOWS_DEPS_DIR="${DORVANE_WINDOWS_DEPS_CACHE:-$HOME/.cache/dorvane/windows-deps}/$arch" \
  -DCMAKE_CXX_FLAGS=-Werror "${launcher[@]}" "${options[@]}" >/dev/null
target_args=()
[ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
cmake --build "$dir" -j"$(nproc)" "${target_args[@]}"
