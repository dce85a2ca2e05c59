#!/usr/bin/env bash
# Dorvane end to end on this machine: a local stand-in for the document
# service (dorvane-devserver), the setup program against it, and the service
# in the console, with short intervals, printing what happens.
#
#   ./scripts/demo.sh            # runs until Ctrl+C
#   ./scripts/demo.sh --once     # exits after one full round trip (status 0 when complete)
#
# Options:
#   --once           stop after one round trip: every sample uploaded, every
#                    queued document downloaded and confirmed, statistics,
#                    health, the error report and shipped log records seen
#   --faults         the stand-in answers 500, then drops connections, for a
#                    while after the service starts; then serves normally
#   --root DIR       demo root (DORVANE_ROOT); default build/demo, emptied first
#   --bin DIR        use the programs of this build folder; skip install and build
#   --timeout SECS   give up a --once run after this long (default 180)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

once=0 faults=0 root="" bin="" timeout=180
while [ $# -gt 0 ]; do
  case "$1" in
    --once) once=1 ;;
    --faults) faults=1 ;;
    --root) root=$2; shift ;;
    --bin) bin=$2; shift ;;
    --timeout) timeout=$2; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

say() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }

if [ -z "$bin" ]; then
  ./scripts/install-deps.sh
  bin=build/rel
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  say "building (Release) into $bin ..."
  mkdir -p "$bin"
  { cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" &&
    cmake --build "$bin" --target dorvane dorvane-setup dorvane-devserver -j"$(nproc)"; } >"$bin/demo-build.log" 2>&1 ||
    { tail -40 "$bin/demo-build.log"; say "build failed (whole log: $bin/demo-build.log)"; exit 1; }
fi
bin=$(cd "$bin" && pwd)
for p in "$bin/dorvane" "$bin/dorvane-setup" "$bin/tools/dorvane-devserver"; do
  [ -x "$p" ] || { echo "missing program $p" >&2; exit 1; }
done

root=${root:-$repo/build/demo}
rm -rf "$root"
mkdir -p "$root"
root=$(cd "$root" && pwd)
samples=$repo/tools/devserver/samples

# A fresh demo password per run: nothing to guess, nothing stored in the repository.
email=demo@dorvane.example
password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')

# Background programs get their own process groups (so a Ctrl+C reaches
# only this script, which stops them in order) and a normal SIGINT.
devserver_pid="" dorvane_pid=""
cleanup() {
  set +e
  if [ -n "$dorvane_pid" ] && kill -0 "$dorvane_pid" 2>/dev/null; then
    say "stopping dorvane (SIGINT)"
    kill -INT "$dorvane_pid"; wait "$dorvane_pid" 2>/dev/null
    say "dorvane stopped with status $?"
  fi
  if [ -n "$devserver_pid" ] && kill -0 "$devserver_pid" 2>/dev/null; then
    kill -INT "$devserver_pid"; wait "$devserver_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

set -m
"$bin/tools/dorvane-devserver" -listen 127.0.0.1:0 -port-file "$root/devserver.port" -data "$root/devserver" \
  -samples "$samples/download" -account "$email:$password" -trigger-report >"$root/devserver.log" 2>&1 &
set +m
devserver_pid=$!
for _ in $(seq 100); do [ -s "$root/devserver.port" ] && break; sleep 0.1; done
[ -s "$root/devserver.port" ] || { cat "$root/devserver.log" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$root/devserver.port")"
say "stand-in service at $url/ (open it in a browser to see what it received)"

# Every endpoint at the stand-in, and short intervals, through the
# configuration's environment variables (read by both programs).
export DORVANE_ROOT=$root
# shellcheck source=scripts/devserver-endpoints.sh
. "$repo/scripts/devserver-endpoints.sh"
export CONFIGCHECKER_INTERVAL=5s HEALTHCHECKER_INTERVAL=3s STATISTICCHECKER_INTERVAL=3s
export UPLOAD_INTERVAL=2s INDEXING_INTERVAL=1s ERRORREPORT_INTERVAL=3s DOWNLOAD_INTERVAL=2s
export UPLOAD_TIMEOUT=10s DOWNLOAD_TIMEOUT=10s

say "dorvane-setup -non-interactive (account $email)"
# The password on standard input: a command-line option would show it in
# the process list.
if ! (cd "$root" && "$bin/dorvane-setup" -non-interactive -email "$email" -password-stdin \
  -upload-dir "$root/upload" -download-dir "$root/download" -config-dir "$root/config" -data-dir "$root" \
  -auth-endpoint "$AUTHENTICATION_ENDPOINT" <<<"$password") 2>&1 | sed 's/^/    /'; then
  say "setup failed"
  exit 1
fi

admin() { curl -sf -X POST -H 'Content-Type: application/json' -H 'X-Dorvane-Admin: 1' -d "$2" "$url/admin/$1" >/dev/null; }
if [ "$faults" -eq 1 ]; then
  say "fault switch: every endpoint answers 500"
  admin fault '{"endpoint":"all","mode":"500"}'
fi

say "starting dorvane in the console (log: $root/dorvane.console.log)"
set -m
"$bin/dorvane" >"$root/dorvane.console.log" 2>&1 &
set +m
dorvane_pid=$!

sleep 1
mkdir -p "$root/upload"
cp "$samples"/upload/*.xml "$root/upload/"
say "copied $(ls "$samples"/upload/*.xml | wc -l) sample documents into $root/upload"
accepted=$(ls "$samples"/upload/*.xml | grep -vc pedido-interno || true)
queued=$(find "$samples/download" -type f -name '*.xml' | wc -l)

fault_phase=0 started=$(date +%s)
seen_up=0 seen_conf=0 seen_stat=0 seen_health=0 seen_rep=0 seen_logs=0 seen_hits=0
declare -A seen_dl=()
complete=0
while :; do
  now=$(date +%s)
  if ! kill -0 "$dorvane_pid" 2>/dev/null; then
    wait "$dorvane_pid"; rc=$?; dorvane_pid=""
    say "dorvane ended by itself with status $rc; last lines of its console:"
    tail -20 "$root/dorvane.console.log"
    exit 1
  fi
  if [ "$faults" -eq 1 ]; then
    if [ $fault_phase -eq 0 ] && [ $((now - started)) -ge 8 ]; then
      say "fault switch: every endpoint drops its connection"; admin fault '{"endpoint":"all","mode":"drop"}'; fault_phase=1
    elif [ $fault_phase -eq 1 ] && [ $((now - started)) -ge 16 ]; then
      say "fault switch: off"; admin fault '{"endpoint":"all","mode":"off"}'; fault_phase=2
    fi
  fi
  state=$(curl -sf "$url/admin/state") || { say "stand-in not answering"; exit 1; }

  # One pass of jq: the events not shown yet, then the new counters and
  # whether the round trip is complete.
  report=$(jq -r --argjson up "$seen_up" --argjson conf "$seen_conf" --argjson stat "$seen_stat" \
    --argjson health "$seen_health" --argjson rep "$seen_rep" --argjson logs "$seen_logs" --argjson hits "$seen_hits" \
    --argjson faults "$faults" --argjson acc "$accepted" --argjson q "$queued" '
    (.uploads[$up:][] | "upload     \(.fileName) (\(.size) bytes, part \(.part), batch \(.batch))"),
    (.confirmed[$conf:][] | "confirmed  \(.FileName) (\(.Key)) in \(.FilePath)"),
    (.statistics[$stat:][] | "statistics " + ([.fields[] | select(.[0] | test("upload|download")) | "\(.[0])=\(.[1])"] | join(" "))),
    (if (.health | length) > $health then "health     ping (\(.health | length) so far)" else empty end),
    (.reports[$rep:][] | "report     \(.fileName) received, \(.lines | length - 1) row(s): \(.lines[1:] | join(" | "))"),
    (if .logRecords > $logs then "logs       \(.logRecords - $logs) record(s) shipped (\(.logRecords) so far)" else empty end),
    (([.faults[].hits] | add) as $h | if $faults == 1 and $h > $hits then "faults     \($h - $hits) request(s) answered by the fault switch" else empty end),
    "=\(.uploads | length) \(.confirmed | length) \(.statistics | length) \(.health | length) \(.reports | length) \(.logRecords) \([.faults[].hits] | add) \(
      ([.uploads[].fileName] | unique | length) >= $acc
      and ([.queued[] | length] | add) == 0
      and (.confirmed | length) >= $q
      and (.health | length) > 0
      and ([.statistics[] | .fields[] | select(.[0] == "uploadTotalSent") | .[1] | tonumber] | max // 0) >= $acc
      and ([.reports[] | .lines[]] | any(test("pedido-interno")))
      and .logRecords > 0)"' <<<"$state")
  done_now=false
  while IFS= read -r line; do
    if [ "${line:0:1}" = "=" ]; then
      read -r seen_up seen_conf seen_stat seen_health seen_rep seen_logs seen_hits done_now <<<"${line:1}"
    else
      say "$line"
    fi
  done <<<"$report"
  while IFS= read -r f; do
    [ -n "$f" ] && [ -z "${seen_dl[$f]:-}" ] && { seen_dl[$f]=1; say "download   ${f#"$root"/download/} written to the download folder"; }
  done < <(find "$root/download" -type f 2>/dev/null | sort)

  if [ "$once" -eq 1 ]; then
    if [ "$done_now" = true ] && [ "${#seen_dl[@]}" -ge "$queued" ] && { [ "$faults" -eq 0 ] || [ $fault_phase -eq 2 ]; }; then
      complete=1
      break
    fi
    if [ $((now - started)) -ge "$timeout" ]; then
      say "round trip not complete after ${timeout}s"
      break
    fi
  fi
  sleep 1
done

if [ "$complete" -eq 1 ]; then
  # What an administrator sees while it runs: every figure of the round trip.
  say "dorvane status"
  set +e
  "$bin/dorvane" status >"$root/status.txt" 2>&1
  echo "$?" >"$root/status-running.rc"
  "$bin/dorvane" status --json >"$root/status-running.json" 2>"$root/status-running.err"
  set -e
  sed 's/^/    /' "$root/status.txt"
fi
say "stopping dorvane (SIGINT)"
kill -INT "$dorvane_pid"
set +e
wait "$dorvane_pid"; rc=$?
set -e
dorvane_pid=""
echo "$rc" >"$root/dorvane.status"
say "dorvane stopped with status $rc"
curl -sf "$url/admin/state" >"$root/devserver-state.json"
if [ "$complete" -eq 1 ] && [ "$rc" -eq 0 ]; then
  say "round trip complete; files in $root"
  exit 0
fi
tail -30 "$root/dorvane.console.log"
exit 1
