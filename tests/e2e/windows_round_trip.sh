#!/usr/bin/env bash
# Both Windows programs end to end under wine64, against the Linux stand-in
# (dorvane-devserver) on 127.0.0.1:
#   1. dorvane-setup.exe -non-interactive writes config.json into the root
#      (ProgramData\Dorvane of a fresh wine prefix), with an upload folder
#      whose name has accents;
#   2. dorvane.exe in the console: the sample documents dropped into the
#      upload folder arrive with their bytes and get hidden markers, the
#      queued documents are written below the download folder and confirmed,
#      and Ctrl+C ends it with status 0;
#   3. dorvane.exe install / start under wine's service control manager: a
#      new document arrives and a newly queued one is written, then stop
#      (the service reports exit code 0) and uninstall.
#
#   tests/e2e/windows_round_trip.sh WIN_BUILD_DIR LINUX_BUILD_DIR
# WIN_BUILD_DIR holds dorvane.exe and dorvane-setup.exe (x86_64), the Linux
# build folder the stand-in (tools/dorvane-devserver).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
for p in "$win/dorvane.exe" "$win/dorvane-setup.exe" "$linux/tools/dorvane-devserver"; do
  [ -f "$p" ] || { echo "missing program $p" >&2; exit 1; }
done
samples=$repo/tools/devserver/samples
timeout=${DORVANE_WINE_TIMEOUT:-240}

# Short intervals, written into config.json by setup.
export CONFIGCHECKER_INTERVAL=5s HEALTHCHECKER_INTERVAL=3s STATISTICCHECKER_INTERVAL=3s
export UPLOAD_INTERVAL=2s INDEXING_INTERVAL=1s ERRORREPORT_INTERVAL=3s DOWNLOAD_INTERVAL=2s
export UPLOAD_TIMEOUT=10s DOWNLOAD_TIMEOUT=10s
# shellcheck source=tests/e2e/wine_env.sh
. "$repo/tests/e2e/wine_env.sh"

# A marker is hidden when wine recorded the Windows attribute (kept as the
# user.DOSATTRIB extended attribute) or, where the file system keeps none,
# when attrib.exe lists it with H.
hidden() {  # Unix path of the marker, its Windows path
  local a
  if a=$(getfattr --only-values -n user.DOSATTRIB "$1" 2>/dev/null); then
    (( (a & 2) != 0 ))
    return
  fi
  "$wine" attrib "$2" 2>/dev/null | tr -d '\r' | grep -q '^ *[A-Z ]*H'
}

# Waits until every named document has arrived once with its bytes, has a
# hidden marker, and every queued document is written and confirmed.
wait_round() {  # phase, upload names...
  local phase=$1 start=$SECONDS s
  shift
  while :; do
    s=$(state) || { fail "$phase: the stand-in stopped answering"; return 1; }
    local ok=1 name
    for name in "$@"; do
      [ "$(jq --arg n "$name" '[.uploads[] | select(.fileName == $n)] | length' <<<"$s")" -ge 1 ] || { ok=0; break; }
    done
    [ "$ok" = 1 ] && [ "$(jq '[.queued[] | length] | add // 0' <<<"$s")" = 0 ] && break
    if [ $((SECONDS - start)) -ge "$timeout" ]; then
      fail "$phase: not complete after ${timeout}s"
      jq -c '{uploads: [.uploads[].fileName], queued: [.queued[][] | .Filename], confirmed: [.confirmed[].FileName]}' <<<"$s" >&2
      return 1
    fi
    sleep 1
  done
  # Markers are written after the rows, so give the last one a moment.
  sleep 2
  for name in "$@"; do
    local n md5
    n=$(jq --arg n "$name" '[.uploads[] | select(.fileName == $n)] | length' <<<"$s")
    [ "$n" = 1 ] || fail "$phase: $name uploaded $n times"
    md5=$(md5sum "$up/$name" | cut -d' ' -f1)
    [ "$(jq -r --arg n "$name" '[.uploads[] | select(.fileName == $n)][0].md5' <<<"$s")" = "$md5" ] ||
      fail "$phase: $name arrived changed"
    [ "$(cat "$up/.$name.metadata" 2>/dev/null)" = "$md5" ] || fail "$phase: $name has no marker with its checksum"
    hidden "$up/.$name.metadata" "$up_win\\.$name.metadata" || fail "$phase: the marker of $name is not hidden"
  done
}

# Every queued document below the download folder (Windows path in the
# confirmation) and confirmed once.
check_downloads() {  # phase, sample files...
  local phase=$1 s f rel folder n
  shift
  s=$(state)
  for f in "$@"; do
    rel=${f#"$samples"/download/}
    [ -f "$f" ] || rel=$(basename "$f")
    folder=$(dirname "$rel")
    cmp -s "$f" "$down/$rel" || fail "$phase: download $rel missing or different"
    # The confirmation joins the download folder and the document's folder
    # with "/", on Windows too (C:\Notas/nfe).
    n=$(jq --arg n "$(basename "$rel")" --arg p "$down_win/$folder" \
      '[.confirmed[] | select(.FileName == $n and .FilePath == $p and .known)] | length' <<<"$s")
    [ "$n" = 1 ] || fail "$phase: download $rel confirmed $n times ($(jq -c '[.confirmed[] | {FileName, FilePath}]' <<<"$s"))"
  done
}

# --- 2. in the console --------------------------------------------------------
# A console of its own (script's pseudo-terminal), so that Ctrl+C reaches the
# program as a console event, as it would on Windows.
say "dorvane.exe in the console"
mkfifo "$work/console.in"
script -qefc "'$wine' '$win/dorvane.exe'" "$work/console.log" <"$work/console.in" >/dev/null 2>&1 &
console_pid=$!
exec 7>"$work/console.in"
sleep 3
accepted=()
for f in "$samples"/upload/*.xml; do
  cp "$f" "$up/"
  name=$(basename "$f")
  [ "$name" = pedido-interno.xml ] || accepted+=("$name")
done
say "copied ${#accepted[@]} documents and one that is refused into $up_win"
downloads=()
while IFS= read -r f; do downloads+=("$f"); done < <(find "$samples/download" -type f -name '*.xml' | sort)
if wait_round console "${accepted[@]}"; then
  check_downloads console "${downloads[@]}"
  [ "$(state | jq '[.uploads[] | select(.fileName == "pedido-interno.xml")] | length')" = 0 ] ||
    fail "console: the refused document was uploaded"
fi
say "Ctrl+C"
printf '\003' >&7
rc=0
for _ in $(seq 60); do kill -0 "$console_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$console_pid" 2>/dev/null; then
  fail "console: dorvane.exe did not stop within 30 s of Ctrl+C"
else
  wait "$console_pid" || rc=$?
  console_pid=""
  # script's own status is the program's.
  [ "$rc" = 0 ] || fail "console: dorvane.exe stopped with status $rc"
fi
exec 7>&-
# Wine's console draws a blank as a cursor move: compare without blanks.
tr -d '\r' <"$work/console.log" | sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' >"$work/console.txt"
tr -d ' ' <"$work/console.txt" | grep -q 'Servicestartingwithrootdirectory' || fail "console: no start record on the console"
"$wineserver" -w

# --- 3. as a service ------------------------------------------------------------
say "dorvane.exe install, start"
verb() {  # verb, expected text
  local out rc=0
  out=$("$wine" "$win/dorvane.exe" "$1" 2>>"$work/verbs.err" | tr -d '\r') || rc=$?
  echo "    dorvane.exe $1: $out (status $rc)"
  [ "$rc" = 0 ] && grep -qF "$2" <<<"$out" || fail "dorvane.exe $1: status $rc, \"$out\""
}
# Wine starts services with PROGRAMDATA=C:\users\Public (Windows gives them
# C:\ProgramData): the service's root there is the same folder, by a link
# on this side that wine follows.
ln -sfn ../../ProgramData/Dorvane "$c/users/Public/Dorvane"
# The wine session that runs the service starts here, its standard output
# (which the service inherits) a file rather than a verb's pipe; the keeper
# holds it up while the service works.
"$wine" sc query PeloraDorvane >"$work/services.out" 2>&1 || true
keep_session
verb install "Service installed successfully"
# Wine's sc has no "qc": the registration is read from the registry.
"$wine" reg query 'HKLM\System\CurrentControlSet\Services\PeloraDorvane' /v ImagePath 2>/dev/null | tr -d '\r' >"$work/sc-qc.txt" || true
grep -q 'dorvane.exe' "$work/sc-qc.txt" || fail "the control manager does not know the service: $(cat "$work/sc-qc.txt")"
verb start "Service started successfully"
extra=nfe-servico-0003.xml
sed 's/0001/0003/g' "$samples/upload/nfe-saida-0001.xml" >"$work/$extra"
cp "$work/$extra" "$up/$extra"
admin queue "$(jq -nc --arg e "$email" --rawfile c "$samples/download/nfe/nfe-entrada-0101.xml" \
  '{email: $e, documentType: "NFE", folder: "servico", filename: "nfe-servico-0301.xml", content: $c}')" ||
  fail "could not queue a document for the service run"
cp "$samples/download/nfe/nfe-entrada-0101.xml" "$work/nfe-servico-0301.xml"
if wait_round service "$extra"; then
  s=$(state)
  cmp -s "$work/nfe-servico-0301.xml" "$down/servico/nfe-servico-0301.xml" || fail "service: the queued document was not written"
  [ "$(jq --arg p "$down_win/servico" '[.confirmed[] | select(.FileName == "nfe-servico-0301.xml" and .FilePath == $p)] | length' <<<"$s")" = 1 ] ||
    fail "service: the queued document was not confirmed once"
fi
[ -s "$root/logs/backend.log" ] || fail "service: no logs\\backend.log in the root"
verb stop "Service stopped successfully"
for _ in $(seq 30); do
  "$wine" sc query PeloraDorvane 2>/dev/null | tr -d '\r' >"$work/sc-query.txt" || true
  grep -q 'STOPPED' "$work/sc-query.txt" && break
  sleep 1
done
grep -q 'STOPPED' "$work/sc-query.txt" || fail "service: not stopped: $(cat "$work/sc-query.txt")"
if grep -q 'WIN32_EXIT_CODE' "$work/sc-query.txt"; then
  grep -Eq 'WIN32_EXIT_CODE *: *0 ' "$work/sc-query.txt" || fail "service: exit code $(grep WIN32_EXIT_CODE "$work/sc-query.txt")"
fi
verb uninstall "Service uninstalled successfully"

if [ "$failures" -gt 0 ]; then
  echo "--- setup"; tr -d '\r' <"$work/setup.log"
  echo "--- console (last lines)"; tail -40 "$work/console.txt" 2>/dev/null
  echo "--- backend.log (last lines)"; tail -20 "$root/logs/backend.log" 2>/dev/null
  echo "--- control verbs' standard error"; tail -20 "$work/verbs.err" 2>/dev/null
  exit 1
fi
say "Windows round trip under wine: all checks passed"
