#!/usr/bin/env bash
# The Windows Installer packages of scripts/package-msi.sh. The x64 one is
# installed under wine64, in a wine prefix of its own (build/win64/msi-prefix):
#   1. machine without config.json, where "dorvane.exe install" registered
#      the service from elsewhere: msiexec /i /qn puts both programs and
#      LEIA-ME.txt in Program Files\Dorvane and registers the service there
#      as the install verb does (compared value by value), with automatic
#      start, but does not start it;
#   2. on a configured machine (config.json in ProgramData\Dorvane): a
#      newer package replaces the installed one and starts the service;
#   3. msiexec /x /qn stops the running service, removes it, its event log
#      source and the programs, and keeps ProgramData\Dorvane.
# The x86 package is only read (this machine runs no 32-bit code): its
# tables must hold the same service for the 32-bit Program Files.
#
#   tests/e2e/windows_msi.sh X64_MSI X86_MSI
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
msi64=$(realpath "$1")
msi32=$(realpath "$2")
for f in "$msi64" "$msi32"; do [ -f "$f" ] || { echo "missing package $f" >&2; exit 1; }; done

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64)"
wineserver="${wine%/*}/wineserver"
work=$repo/build/win64/msi-test
export WINEPREFIX=$repo/build/win64/msi-prefix WINEDEBUG=-all DISPLAY='' WINEDLLOVERRIDES="mscoree,mshtml="
keeper_open=0
cleanup() {
  set +e
  [ "$keeper_open" = 1 ] && exec 9>&-
  "$wineserver" -k 2>/dev/null
  if [ "${DORVANE_KEEP:-0}" = 1 ]; then echo "kept: $WINEPREFIX $work"; else rm -rf "$WINEPREFIX" "$work"; fi
}
trap cleanup EXIT
rm -rf "$WINEPREFIX" "$work"
mkdir -p "$work"

failures=0
say() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }
check() {  # what, then the command that must succeed
  local what=$1
  shift
  if "$@"; then echo "    ok: $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
reg_values() {  # registry key: "name type value" lines, sorted
  { "$wine" reg query "$1" 2>/dev/null || true; } | tr -d '\r' | sed -n 's/^    //p' | sort
}
reg_absent() { ! "$wine" reg query "$1" >/dev/null 2>&1; }
svc_key='HKLM\System\CurrentControlSet\Services\PeloraDorvane'
log_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\PeloraDorvane'
products() {  # the installed products named Pelora Dorvane: "version" lines
  { "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null || true; } | tr -d '\r' |
    awk '/^HKEY/ { name = ""; ver = "" } /DisplayName +REG_SZ +Pelora Dorvane$/ { name = 1 }
         /DisplayVersion +REG_SZ/ { ver = $3 } name && ver { print ver; name = "" }'
}
service_state() { { "$wine" sc query PeloraDorvane 2>/dev/null || true; } | tr -d '\r' | awk '/STATE/ { print $4 }'; }

say "wine prefix $WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
# Until the set-up's session has ended, its control manager would forget
# what is registered next.
"$wineserver" -w
c=$WINEPREFIX/drive_c
dir=$c/'Program Files/Dorvane'
root=$c/ProgramData/Dorvane
version=$(msiinfo export "$msi64" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')

# What the install verb registers, as the reference for the package's. The
# service stays registered, from another folder, as an administrator who
# used the zip would have left it: the package takes it over.
msiextract -C "$work/extract" "$msi64" >/dev/null
extracted=$(find "$work/extract" -name dorvane.exe)
say "dorvane.exe install from the zip's place (the reference registration)"
"$wine" "$extracted" install >/dev/null 2>&1 || { echo "FAIL: dorvane.exe install" >&2; exit 1; }
reg_values "$svc_key" | grep -v '^ImagePath ' >"$work/verb-service.txt"
reg_values "$log_key" >"$work/verb-eventlog.txt"
"$wineserver" -w

# --- 1. fresh machine ---------------------------------------------------------
say "msiexec /i $(basename "$msi64") /qn (no config.json, the service registered from the zip's place)"
rc=0
"$wine" msiexec /i "$msi64" /qn || rc=$?
check "msiexec /i ended with status 0 (was $rc)" test "$rc" = 0
for f in dorvane.exe dorvane-setup.exe LEIA-ME.txt; do
  check "Program Files\\Dorvane\\$f is the packaged file" cmp -s "$dir/$f" "$(dirname "$extracted")/$f"
done
names_next_steps() { grep -q 'dorvane-setup.exe' "$1" && grep -q 'dorvane.exe start' "$1"; }
check "LEIA-ME.txt names dorvane-setup.exe and dorvane.exe start" names_next_steps "$dir/LEIA-ME.txt"
reg_values "$svc_key" >"$work/msi-service.txt"
echo "    service key: $(tr '\n' ';' <"$work/msi-service.txt" | tr -s ' ')"
check "the service's name, description, start type (automatic), type and account are those of dorvane.exe install" \
  diff <(grep -v '^ImagePath ' "$work/msi-service.txt") "$work/verb-service.txt"
check "the service starts automatically" grep -Eq '^Start +REG_DWORD +0x2$' "$work/msi-service.txt"
# With or without quotes around the path: wine's installer writes none.
check "the service runs C:\\Program Files\\Dorvane\\dorvane.exe" \
  grep -Eq '^ImagePath +REG_(EXPAND_)?SZ +"?C:\\Program Files\\Dorvane\\dorvane.exe"?$' "$work/msi-service.txt"
check "the event log source is that of dorvane.exe install" diff <(reg_values "$log_key") "$work/verb-eventlog.txt"
check "the installed product is Pelora Dorvane $version" test "$(products)" = "$version"
# (As bytes: reg prints the accents in the console's code page.)
arp_comment() {
  { "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null || true; } |
    LC_ALL=C grep -a '^ *Comments ' >"$work/comments.txt" || true
  names_next_steps "$work/comments.txt"
}
check "the Programs and Features comment points to dorvane-setup.exe and dorvane.exe start" arp_comment
check "the service was not started (state $(service_state))" test "$(service_state)" = STOPPED
check "nothing ran in the root" test ! -e "$root/logs/bootstrap.log"

# --- 2. configured machine: upgrade -------------------------------------------
# The package the next version's build would make: this one with the next
# version, a product code of its own and upgrade rows naming that version.
# (Only one upgrade per prefix: when an upgrade removes a product, wine
# deletes the whole upgrade code key, the new product's entry with it.)
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
cp "$msi64" "$work/newer.msi"
msibuild "$work/newer.msi" -q "UPDATE Property SET Value = '$newer' WHERE Property = 'ProductVersion'"
msibuild "$work/newer.msi" -q "UPDATE Property SET Value = '{$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)}' WHERE Property = 'ProductCode'"
msiinfo export "$msi64" Upgrade | sed "s/\b$version\b/$newer/g" >"$work/Upgrade.idt"
msibuild "$work/newer.msi" -i "$work/Upgrade.idt"
mkdir -p "$root"
echo '{}' >"$root/config.json"
echo "the administrator's" >"$root/keep.txt"
# Wine starts services with PROGRAMDATA=C:\users\Public (Windows gives them
# C:\ProgramData): the service's root there is the same folder, by a link
# that wine follows.
ln -sfn ../../ProgramData/Dorvane "$c/users/Public/Dorvane"
# Wine ends its services when the last ordinary program of the session
# ends: a command interpreter waiting on a pipe held here keeps it up.
mkfifo "$work/keeper"
"$wine" cmd <"$work/keeper" >/dev/null 2>&1 &
exec 9>"$work/keeper"
keeper_open=1
say "msiexec /i newer.msi ($newer) /qn (config.json present)"
rc=0
"$wine" msiexec /i "$work/newer.msi" /qn || rc=$?
check "msiexec /i ended with status 0 (was $rc)" test "$rc" = 0
check "it replaced the installed product: only Pelora Dorvane $newer is there ($(products | paste -sd' '))" \
  test "$(products)" = "$newer"
check "the service is registered" grep -q "^ImagePath " <(reg_values "$svc_key")
check "the installer started the service (state $(service_state))" test "$(service_state)" = RUNNING
check "the service's start record is in the root" grep -q 'service.start$' "$root/logs/bootstrap.log"

# --- 3. uninstall ---------------------------------------------------------------
say "msiexec /x newer.msi /qn"
rc=0
"$wine" msiexec /x "$work/newer.msi" /qn || rc=$?
check "msiexec /x ended with status 0 (was $rc)" test "$rc" = 0
check "the service was asked to stop" grep -q 'Service is stopping' "$root/logs/backend.log"
check "the service is no longer registered" reg_absent "$svc_key"
check "the event log source is gone" reg_absent "$log_key"
check "Program Files\\Dorvane is gone" test ! -e "$dir"
check "no Pelora Dorvane product is left" test -z "$(products)"
data_kept() { [ "$(cat "$root/keep.txt")" = "the administrator's" ] && [ -f "$root/config.json" ]; }
check "ProgramData\\Dorvane keeps the administrator's file and config.json" data_kept
exec 9>&-
keeper_open=0

# --- the x86 package, read only -------------------------------------------------
say "$(basename "$msi32"): tables"
tables=$(msiinfo tables "$msi32" | tr -d '\r')
for t in File Component ServiceInstall ServiceControl Registry DrLocator AppSearch; do
  check "x86 has table $t" grep -qx "$t" <<<"$tables"
done
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4 | sort; }
check "x86 installs into ProgramFilesFolder" grep -q $'^INSTALLDIR\tProgramFilesFolder\tDorvane$' <(table "$msi32" Directory)
check "x86 components are 32-bit" test -z "$(table "$msi32" Component | awk -F'\t' '$4 != 0')"
check "x86 summary is for Intel, Brazilian Portuguese" grep -q '^Template: Intel;1046$' <(msiinfo suminfo "$msi32")
for t in ServiceInstall ServiceControl Registry DrLocator Signature AppSearch Upgrade; do
  check "x86 $t equals x64's" diff <(table "$msi32" "$t") <(table "$msi64" "$t")
done
# A package of the same version (the other architecture's, a rebuild) must
# replace the installed product too: both register the one service name.
check "the upgrade row reaches the package's own version, included" \
  test "$(table "$msi64" Upgrade | awk -F'\t' -v v="$version" '$7 == "WIX_UPGRADE_DETECTED" && $3 == v && int($5 / 512) % 2 == 1' | wc -l)" = 1
check "x86 files are dorvane.exe, dorvane-setup.exe, LEIA-ME.txt" \
  test "$(table "$msi32" File | cut -f3 | sort | paste -sd' ')" = "LEIA-ME.txt dorvane-setup.exe dorvane.exe"

if [ "$failures" -gt 0 ]; then
  echo "--- backend.log (last lines)"; tail -20 "$root/logs/backend.log" 2>/dev/null || true
  echo "windows_msi: $failures checks failed" >&2
  exit 1
fi
say "Windows installer packages: all checks passed"
