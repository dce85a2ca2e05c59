# Sourced by the scripts that run the Windows programs under wine64: a fresh
# wine prefix, the Linux stand-in (dorvane-devserver) on 127.0.0.1, its
# endpoints in the configuration's environment variables, and
# dorvane-setup.exe -non-interactive writing config.json into the root.
#
# Expects: $win (folder of the x86_64 executables), $linux (a Linux build
# folder with tools/dorvane-devserver), $samples; configuration variables
# exported before sourcing (intervals) go into config.json as well.
# Gives: $wine, $wineserver, $work, $url, state, admin, say, fail, keep_session,
# $failures, the Windows folders ($root_win, $up_win, $down_win) and where
# wine keeps them ($root, $up, $down), and a cleanup on exit.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64)"
wineserver="${wine%/*}/wineserver"
work=$(mktemp -d "${TMPDIR:-/tmp}/dorvane-wine-XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
devserver_pid="" console_pid="" keeper_pid=""
cleanup() {
  set +e
  [ -n "$console_pid" ] && kill -KILL "$console_pid" 2>/dev/null
  [ -n "$keeper_pid" ] && exec 9>&-  # the keeper reads its end and leaves
  "$wineserver" -k 2>/dev/null
  [ -n "$devserver_pid" ] && kill -INT "$devserver_pid" 2>/dev/null && wait "$devserver_pid" 2>/dev/null
  if [ "${DORVANE_KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Wine ends its services (and the processes they started) a moment after
# the last ordinary program of the session ends: an installed service under
# wine runs only while a program keeps the session up. The keeper is a
# Windows command interpreter waiting on a pipe that this script holds open.
keep_session() {
  mkfifo "$work/keeper"
  "$wine" cmd <"$work/keeper" >/dev/null 2>&1 &
  keeper_pid=$!
  exec 9>"$work/keeper"
}

failures=0
say() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

say "wine prefix $WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w

# The Windows folders and where wine keeps them on this side.
c=$WINEPREFIX/drive_c
root_win='C:\ProgramData\Dorvane'
root=$c/ProgramData/Dorvane
up_win='C:\Notas Fiscais\São Paulo'
up=$c/'Notas Fiscais/São Paulo'
down_win='C:\Notas Fiscais\Recebidas'
down=$c/'Notas Fiscais/Recebidas'

email=demo@dorvane.example
password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
"$linux/tools/dorvane-devserver" -listen 127.0.0.1:0 -port-file "$work/devserver.port" -data "$work/devserver" \
  -samples "$samples/download" -account "$email:$password" -trigger-report >"$work/devserver.log" 2>&1 &
devserver_pid=$!
for _ in $(seq 100); do [ -s "$work/devserver.port" ] && break; sleep 0.1; done
[ -s "$work/devserver.port" ] || { cat "$work/devserver.log" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/devserver.port")"
state() { curl -sf "$url/admin/state"; }
admin() { curl -sf -X POST -H 'Content-Type: application/json' -H 'X-Dorvane-Admin: 1' -d "$2" "$url/admin/$1" >/dev/null; }

# The endpoints as configuration variables: wine hands the environment to
# the Windows programs, and setup writes them into config.json, which is all
# the installed service reads.
# shellcheck source=scripts/devserver-endpoints.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/devserver-endpoints.sh"

# --- 1. setup ---------------------------------------------------------------
say "dorvane-setup.exe -non-interactive"
set +e
"$wine" "$win/dorvane-setup.exe" -non-interactive -email "$email" -password-stdin \
  -upload-dir "$up_win" -download-dir "$down_win" -auth-endpoint "$AUTHENTICATION_ENDPOINT" \
  <<<"$password" >"$work/setup.log" 2>&1
rc=$?
set -e
tr -d '\r' <"$work/setup.log" | sed 's/^/    /'
[ "$rc" = 0 ] || { fail "dorvane-setup.exe ended with status $rc"; exit 1; }
cfg=$root/config.json
[ -f "$cfg" ] || { fail "no config.json in $root"; exit 1; }
jq -e --arg up "$up_win" --arg down "$down_win" \
  '.Authenticated == true and .Upload.Folders == [$up] and .Download.Folder == $down
   and (.Authentication.Mac | length > 0) and .Client.UserEmail == "demo@dorvane.example"' "$cfg" >/dev/null ||
  fail "config.json: authentication, folders (Windows paths) or e-mail: $(jq -c '{Authenticated, Upload, Download}' "$cfg")"
jq -e '[paths | map(tostring) | join(".") | ascii_downcase | select(test("password"))] | length == 0' "$cfg" >/dev/null ||
  fail "config.json holds a password"
[ -d "$up" ] && [ -d "$down" ] || fail "setup did not create the accented upload folder or the download folder"

