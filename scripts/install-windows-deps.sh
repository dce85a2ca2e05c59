#!/usr/bin/env bash
# Installs the Debian packages of the Windows stage only: the mingw-w64 cross
# compilers (the -posix variants, whose runtime has std::thread) and wine64
# to run the x86_64 tests. Idempotent: prints nothing when all are there.
set -euo pipefail
pkgs=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine64
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
