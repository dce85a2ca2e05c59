#!/usr/bin/env bash
# The two programs together against the local stand-in: runs the demo's round
# trip in a temporary root and checks its results from outside the programs.
#
#   tests/e2e/round_trip.sh BUILD_DIR [--faults]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
shift
mode=${1:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvane-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { # check "what" jq-expression [file]
  local what=$1 expr=$2 file=${3:-$root/devserver-state.json}
  [ "$(jq -r --arg r "$root" "$expr" "$file")" = true ] || fail "$what"
}

args=(--once --bin "$build" --root "$root" --timeout 240)
[ "$mode" = --faults ] && args+=(--faults)
if ! "$repo/scripts/demo.sh" "${args[@]}" >"$work/demo.log" 2>&1; then
  cat "$work/demo.log" >&2
  fail "the round trip did not complete"
  exit 1
fi
state=$root/devserver-state.json
samples=$repo/tools/devserver/samples

# The service stopped on SIGINT, cleanly.
[ "$(cat "$root/dorvane.status")" = 0 ] || fail "dorvane did not stop with status 0"

# `dorvane status` beside the running service (taken by the demo before the
# stop): all well, and the round trip's figures read from its database.
[ "$(cat "$root/status-running.rc")" = 0 ] || { cat "$root/status.txt" >&2; fail "status while running did not exit 0"; }
check "status while running: service, account, folders, queue, last upload and download, counters, report" \
  '.ok == true and .service.running == true and .account.email == "demo@dorvane.example"
   and .account.authenticated == true and .folders.upload == [$r + "/upload"] and .folders.download == ($r + "/download")
   and .queue.waiting == 0 and .lastUpload != null and .lastDownload != null and .today.sent >= 4
   and .today.failed >= 1 and .today.downloaded >= 1
   and (.processing | [.upload, .download] | all(startswith("STATUS_")))' "$root/status-running.json"
# Stopped: the same report says so, with status 1.
rc=0
DORVANE_ROOT=$root "$build/dorvane" status --json >"$work/status-stopped.json" || rc=$?
[ "$rc" = 1 ] || fail "status of a stopped service exited $rc"
check "status when stopped names the reason" \
  '.ok == false and .service.running == false and .problems == ["o serviço não está em execução"]' "$work/status-stopped.json"

# config.json: owner-only, two-blank layout without a final line break, the
# credentials of the token, the chosen folders, no password.
cfg=$root/config.json
[ "$(stat -c %a "$cfg")" = 600 ] || fail "config.json mode is $(stat -c %a "$cfg")"
[ "$(tail -c1 "$cfg")" = "}" ] || fail "config.json ends with a line break"
sed -n 2p "$cfg" | grep -q '^  "ConfigChecker": {$' || fail "config.json is not indented by two blanks"
payload=$(jq -r '.Authentication.AuthToken | split(".")[1]' "$cfg" | tr '_-' '/+')
while [ $((${#payload} % 4)) -ne 0 ]; do payload+="="; done
claims=$(base64 -d <<<"$payload")
[ "$(jq -r .hash <<<"$claims")" = "$(jq -r .Authentication.Hash "$cfg")" ] || fail "Hash is not the token's claim"
[ "$(jq -r .pairingToken <<<"$claims")" = "$(jq -r .Authentication.PairingToken "$cfg")" ] || fail "PairingToken is not the token's claim"
[ "$(jq -r --arg r "$root" '.Authenticated == true and .Upload.Folders == [$r + "/upload"] and .Download.Folder == ($r + "/download")
      and (.Authentication.Mac | length > 0) and .Client.UserEmail == "demo@dorvane.example"' "$cfg")" = true ] ||
  fail "config.json: authentication, folders or e-mail"
jq -e '[paths | map(tostring) | join(".") | ascii_downcase | select(test("password"))] | length == 0' "$cfg" >/dev/null ||
  fail "config.json holds a password"

# Setup's two logins, with the password it read from standard input
# (demo.sh keeps it off the command line), were accepted.
check "setup logged in twice with the password from standard input" '.logins[:2] | length == 2 and all(.accepted == true)'

# Every accepted sample uploaded exactly once, unchanged, in a well-formed
# multipart request; the refused one never.
for f in "$samples"/upload/*.xml; do
  name=$(basename "$f")
  n=$(jq --arg n "$name" '[.uploads[] | select(.fileName == $n)] | length' "$state")
  if [ "$name" = pedido-interno.xml ]; then
    [ "$n" = 0 ] || fail "$name (refused) was uploaded"
    continue
  fi
  [ "$n" = 1 ] || fail "$name uploaded $n times"
  md5=$(md5sum "$f" | cut -d' ' -f1)
  [ "$(jq -r --arg n "$name" '.uploads[] | select(.fileName == $n) | .md5' "$state")" = "$md5" ] || fail "$name arrived changed"
done
check "file parts are application/octet-stream" '[.uploads[].contentType] | all(. == "application/octet-stream")'
check "upload requests: numbered file parts, then mac, hash, pairing_token once each, query version=6" \
  '[.uploadBatches[] | (.parts | map(select(startswith("file-")))) as $f
     | ($f == [range(0; $f | length) | "file-\(.)"]) and .query == "version=6"
       and ((.parts - $f) | sort) == ["hash", "mac", "pairing_token"]
       and (.parts[:($f | length)] == $f)] | all'

# The refused document in the error report, uploaded as CSV when asked.
check "the error report carries the refused document with its reason" \
  '[.reports[] | select(.fileName == "report.csv") | .lines[0] == "Data de envio,Caminho do arquivo,Motivo"
     and (.lines[1:] | any(test("pedido-interno\\.xml,.*campo raiz .pedido. não foi reconhecido")))] | any'

# Every queued document written below the download folder and confirmed once.
while IFS= read -r f; do
  rel=${f#"$samples"/download/}
  cmp -s "$f" "$root/download/$rel" || fail "download $rel missing or different"
  folder=$(dirname "$rel")
  n=$(jq --arg n "$(basename "$rel")" --arg p "$root/download/$folder" \
    '[.confirmed[] | select(.FileName == $n and .FilePath == $p and .known)] | length' "$state")
  [ "$n" = 1 ] || fail "download $rel confirmed $n times"
done < <(find "$samples/download" -type f -name '*.xml')
check "the download queue is empty" '[.queued[] | length] | add == 0'
check "every confirmation is of a queued key, once" '[.confirmed[].Key] | (length == (unique | length))'

# Health pings, statistics forms, shipped log records.
check "health pings arrived" '.health | length > 0'
check "statistics: version header and fields in their order" \
  '[.statistics[] | (.clientVersion | length > 0)
     and (([.fields[][0]] | unique) - ["lastUploadedAt"] == ["computerName", "downloadFolder", "uploadFolders[]", "uploadTotalFailed", "uploadTotalSent"])
     and ([.fields[][0]] == ([.fields[][0]] | sort))] | all'
check "log records shipped with basic authentication, info and above" \
  '.logRecords > 0 and ([.logs[].record.level] | all(. == "INFO" or . == "WARNING" or . == "ERROR"))
   and ([.refused[] | select(.endpoint == "logs")] | length == 0)'

# The database reached the program's schema version.
schema=$(sed -n 's/.*kSchemaVersion = \([0-9]*\);.*/\1/p' "$repo/src/cmd/program/migrate_database.hpp")
[ "$(sqlite3 "$root/db" "SELECT count(*) FROM schema_migrations WHERE version = ${schema:-0} AND dirty IN ('false', 0)")" = 1 ] ||
  fail "schema version is $(sqlite3 "$root/db" 'SELECT version, dirty FROM schema_migrations')"

if [ "$mode" = --faults ]; then
  check "the fault switch answered uploads and downloads" '.faults.upload.hits > 0 and .faults.download.hits > 0'
fi

if [ "$failures" -gt 0 ]; then
  echo "--- demo output" >&2
  cat "$work/demo.log" >&2
  exit 1
fi
echo "round trip ${mode:-(no faults)}: all checks passed"
