#!/usr/bin/env bash
# The Windows Installer packages, built here with Debian's wixl:
#   build/dist/dorvane-<version>-windows-x86.msi   32-bit x86 (the product)
#   build/dist/dorvane-<version>-windows-x64.msi   x86_64
# from packaging/windows/dorvane.wxs: both programs in Program Files\Dorvane,
# the service registered, LEIA-ME.txt with the next steps.
#
#   scripts/package-msi.sh [--no-build]
# --no-build packages the executables already in build/win32 and build/win64
# (the Windows test stage builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
[ "${1:-}" = --no-build ] && build=0

./scripts/install-windows-deps.sh
# shellcheck source=scripts/windows-stage.sh
. scripts/windows-stage.sh
# Windows Installer compares versions of at most three numbers.
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version $version is not N.N.N" >&2; exit 1; }
mkdir -p build/dist

# Tables wixl cannot write from the source, put into the built package:
#   - the search for ProgramData\Dorvane\config.json (wixl has no
#     FileSearch) into DORVANE_CONFIG, which lets StartServices start the
#     service: a configured machine (an upgrade, a reinstall) gets it running
#     again, a fresh one is not failed by a service that cannot start yet;
#   - the upgrade row made to include the same version, so that the other
#     architecture's package of one version replaces the installed one
#     instead of failing on the service name both register;
#   - the "#%" mark of the event log source's expandable value, which wixl
#     leaves out (the value would be written as a plain string);
#   - the package's language in its summary: wixl writes 1033 there whatever
#     the product's (1046, Brazilian Portuguese).
finish() {  # msi, scratch folder
  local msi=$1 t=$2
  printf 'Signature_\tParent\tPath\tDepth\r\ns72\tS72\tS255\tI2\r\nDrLocator\tSignature_\tParent\tPath\r\n%s\r\n' \
    $'ConfigJson\t\t[CommonAppDataFolder]Dorvane\t0' >"$t/DrLocator.idt"
  { msiinfo export "$msi" Signature; printf 'ConfigJson\tconfig.json\t\t\t\t\t\t\t\r\n'; } >"$t/Signature.idt"
  { msiinfo export "$msi" AppSearch; printf 'DORVANE_CONFIG\tConfigJson\r\n'; } >"$t/AppSearch.idt"
  # 512: the maximum version is included. Its columns are the row's key,
  # which SQL cannot update.
  msiinfo export "$msi" Upgrade |
    awk -F'\t' -v OFS='\t' 'NR > 3 && $7 ~ /^WIX_UPGRADE_DETECTED/ { $5 = $5 + 512 } { print }' >"$t/Upgrade.idt"
  msibuild "$msi" -i "$t/DrLocator.idt" -i "$t/Signature.idt" -i "$t/AppSearch.idt" -i "$t/Upgrade.idt"
  msibuild "$msi" -q "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;DORVANE_CONFIG' WHERE Property = 'SecureCustomProperties'"
  msibuild "$msi" -q "UPDATE Registry SET Value = '#%%SystemRoot%\System32\EventCreate.exe' WHERE Name = 'EventMessageFile'"
  local summary
  summary=$(msiinfo suminfo "$msi")
  msibuild "$msi" -s "$(sed -n 's/^Subject: //p' <<<"$summary")" "$(sed -n 's/^Author: //p' <<<"$summary")" \
    "$(sed -n 's/^Template: \([^;]*\);.*/\1;1046/p' <<<"$summary")"
}

for target in i686:build/win32:x86:no x86_64:build/win64:x64:yes; do
  IFS=: read -r arch dir label win64 <<<"$target"
  name="dorvane-$version-windows-$label"
  stage="build/dist/$name-msi"
  msi="build/dist/$name.msi"
  rm -rf "$stage" "$msi"
  stage_windows "$arch" "$dir" "$build" "$stage" packaging/windows/LEIA-ME-instalador.txt "$label"
  mkdir -p "$stage/tables"
  wixl -a "$label" -D Version="$version" -D SourceDir="$stage" -D Win64="$win64" \
    -o "$msi" packaging/windows/dorvane.wxs
  finish "$msi" "$stage/tables"
  rm -rf "$stage"
  echo "$msi: $(stat -c %s "$msi") bytes"
done
