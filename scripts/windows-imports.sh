#!/usr/bin/env bash
# Checks that Windows executables import only Windows' own DLLs: a mingw
# runtime, libcurl, SQLite or zlib DLL would have to be shipped beside them.
#
#   scripts/windows-imports.sh i686|x86_64 EXE...
set -euo pipefail
arch="${1:-}"
case "$arch" in
  i686|x86_64) ;;
  *) echo "usage: $0 i686|x86_64 EXE..." >&2; exit 2 ;;
esac
shift
status=0
for exe in "$@"; do
  dlls="$("$arch-w64-mingw32-objdump" -p "$exe" | awk '/DLL Name:/ { print $3 }' | sort -u | tr '\n' ' ')"
  for dll in $dlls; do
    case "${dll,,}" in
      kernel32.dll|advapi32.dll|ws2_32.dll|crypt32.dll|bcrypt.dll|secur32.dll|user32.dll|normaliz.dll|\
      iphlpapi.dll|shell32.dll|ole32.dll|msvcrt.dll) ;;
      *) echo "$exe imports $dll, not a Windows system DLL" >&2; status=1 ;;
    esac
  done
  echo "$(basename "$exe") ($arch) imports: $dlls"
done
exit "$status"
