#!/usr/bin/env bash
# Log records survive a collector outage and a restart: the service runs
# against the local stand-in while its log endpoint answers 500, is stopped
# and started again, and only then the endpoint comes back. Every record the
# first run wrote to its log file (level info and above) must reach the
# collector, in order, and no batch twice.
#
#   tests/e2e/log_spool.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvane-spool-XXXXXX")
root=$work/root
devserver_pid="" dorvane_pid=""
cleanup() {
  for pid in "$dorvane_pid" "$devserver_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -INT "$pid"; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
say() { echo "[$(date +%T)] $*"; }

mkdir -p "$root/upload"
email=spool@dorvane.example password=senha-do-teste
"$build/tools/dorvane-devserver" -listen 127.0.0.1:0 -port-file "$work/port" -data "$work/devserver" \
  -samples "$repo/tools/devserver/samples/download" -account "$email:$password" >"$work/devserver.log" 2>&1 &
devserver_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")"
export DORVANE_ROOT=$root
# shellcheck source=scripts/devserver-endpoints.sh
. "$repo/scripts/devserver-endpoints.sh"
# Routines that log often, so that every tick of the shipper has records.
export HEALTHCHECKER_INTERVAL=1s STATISTICCHECKER_INTERVAL=2s INDEXING_INTERVAL=1s UPLOAD_INTERVAL=2s
(cd "$root" && "$build/dorvane-setup" -non-interactive -email "$email" -password-stdin -upload-dir "$root/upload" \
  -download-dir "$root/download" -config-dir "$root/config" -data-dir "$root" \
  -auth-endpoint "$AUTHENTICATION_ENDPOINT" <<<"$password") >"$work/setup.log" 2>&1 || { cat "$work/setup.log"; exit 1; }

fault() { curl -sf -X POST -H 'Content-Type: application/json' -H 'X-Dorvane-Admin: 1' \
  -d "{\"endpoint\":\"logs\",\"mode\":\"$1\"}" "$url/admin/fault" >/dev/null; }
run() {  # seconds
  "$build/dorvane" >>"$work/console.log" 2>&1 &
  dorvane_pid=$!
  sleep "$1"
  kill -INT "$dorvane_pid"
  wait "$dorvane_pid" || fail "dorvane stopped with status $?"
  dorvane_pid=""
}

say "collector down (500); first run"
fault 500
run 12
spooled=$(find "$root/logs/spool" -name '*.json' | wc -l)
say "first run stopped; $spooled batch(es) in the spool"
[ "$spooled" -gt 0 ] || fail "nothing was spooled"
say "second run; the collector comes back after 6 s"
"$build/dorvane" >>"$work/console.log" 2>&1 &
dorvane_pid=$!
sleep 6
fault off
sleep 12
kill -INT "$dorvane_pid"
wait "$dorvane_pid" || fail "dorvane stopped with status $?"
dorvane_pid=""
curl -sf "$url/admin/state" >"$work/state.json"
say "$(jq '.logRecords' "$work/state.json") record(s) received in $(jq '[.logs[].batch] | unique | length' "$work/state.json") batch(es)"

# The first run's records of level info and above, as its log file has them.
jq -c 'select(.level == "info" or .level == "warning" or .level == "error") | [.time, .msg]' \
  "$root/logs/backend.log" | sed '/,"Service stopped"\]$/q' | sort >"$work/run1.txt"
jq -c '.logs[].record | [.timestamp, .message]' "$work/state.json" | sort >"$work/shipped.txt"
missing=$(comm -23 "$work/run1.txt" "$work/shipped.txt" | wc -l)
say "first run: $(wc -l <"$work/run1.txt") record(s) written, $missing missing at the collector"
[ "$(wc -l <"$work/run1.txt")" -gt 10 ] || fail "the first run wrote too few records"
[ "$missing" = 0 ] || { comm -23 "$work/run1.txt" "$work/shipped.txt" | head -5 >&2; fail "$missing record(s) of the first run never arrived"; }
grep -q ',"Service stopped"\]$' "$work/shipped.txt" || fail "the first run's last record (kept at its stop) never arrived"
[ "$(jq '[.logs[].record.timestamp] as $t | [range(1; $t | length) | select($t[.] < $t[. - 1])] | length' \
  "$work/state.json")" = 0 ] || fail "records arrived out of order"
[ "$(jq '[.logs | group_by(.batch)[] | map(.record) | tojson] | length - (unique | length)' "$work/state.json")" = 0 ] ||
  fail "a batch arrived twice"

[ "$failures" = 0 ] || exit 1
say "log spool: all checks passed"
