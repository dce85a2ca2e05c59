#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, or only
# the packages named as arguments (the Windows and fuzzing stages use it so).
# Idempotent: prints nothing when everything is already there.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libexpat1-dev
  nlohmann-json3-dev libcpp-httplib-dev
  curl jq sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev
)
[ $# -gt 0 ] && pkgs=("$@")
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
