#!/usr/bin/env bash
# The Windows deliverables, built here with mingw-w64:
#   build/dist/dorvane-<version>-windows-x86.zip   32-bit x86 (the product)
#   build/dist/dorvane-<version>-windows-x64.zip   x86_64
# each with dorvane.exe, dorvane-setup.exe and LEIA-ME.txt (the
# administrator's instructions, in Portuguese).
#
#   scripts/package-windows.sh [--no-build]
# --no-build packages the executables already in build/win32 and build/win64
# (the Windows test stage builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
[ "${1:-}" = --no-build ] && build=0

./scripts/install-windows-deps.sh
# shellcheck source=scripts/windows-stage.sh
. scripts/windows-stage.sh
mkdir -p build/dist

for target in i686:build/win32:x86 x86_64:build/win64:x64; do
  IFS=: read -r arch dir label <<<"$target"
  name="dorvane-$version-windows-$label"
  stage="build/dist/$name"
  rm -rf "$stage" "build/dist/$name.zip"
  stage_windows "$arch" "$dir" "$build" "$stage" packaging/windows/LEIA-ME.txt "$label"
  (cd build/dist && zip -qr -X "$name.zip" "$name")
  rm -rf "$stage"
  echo "build/dist/$name.zip: $(stat -c %s "build/dist/$name.zip") bytes"
  unzip -l "build/dist/$name.zip" | sed -n '4,6p'
done
