#!/usr/bin/env bash
# Kills the service with SIGKILL again and again while documents are written
# into its upload folder (in bursts, slowly in two halves as an ERP does, and
# rewritten in place) and while documents wait for download at the local
# stand-in; then runs it once more until it has caught up, stops it cleanly
# and checks from outside, through the stand-in's record and the folders:
#
#   lost        the final bytes of a document were never received, or an
#               older version was received after them
#   torn        a version was received that was never complete on disk
#   duplicated  the final bytes were received more than once (reported; a
#               kill after the server's answer and before the row is removed
#               may send a batch again)
#   downloads   every confirmed document is on disk with its bytes, every
#               queued one was confirmed, no temporary file is left behind
#
# A document written slowly pauses at most 1.5 s between its halves, as a
# writer that is still busy with it; the service must not take either half
# for a whole document.
#
#   tests/fault/kill_test.sh BUILD_DIR
#
# Environment: FAULT_SECONDS (how long documents are written and the service
# killed; default 100, 60 for a Debug build), FAULT_KEEP=1 keeps the work
# folder.
set -euo pipefail
build=$(cd "$1" && pwd)
for p in "$build/dorvane" "$build/dorvane-setup" "$build/tools/dorvane-devserver"; do
  [ -x "$p" ] || { echo "missing program $p" >&2; exit 1; }
done

# Sanitizer builds run several times slower: a shorter phase, smaller bursts.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ "$build_type" = Debug ]; then
  seconds=${FAULT_SECONDS:-60} burst_max=8
else
  seconds=${FAULT_SECONDS:-100} burst_max=14
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvane-fault-XXXXXX")
root=$work/root
staging=$work/staging  # same file system as the upload folder, outside it
mkdir -p "$root" "$staging"
versions=$work/versions.txt    # name md5: every complete version written, in order
downloads=$work/downloads.txt  # key, relative path, md5 (tab-separated): every document queued
: >"$versions"
: >"$downloads"

say() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }

devserver_pid="" dorvane_pid="" writer_pid="" queuer_pid=""
cleanup() {
  set +e
  for p in "$writer_pid" "$queuer_pid"; do
    [ -n "$p" ] && kill -TERM "$p" 2>/dev/null && wait "$p" 2>/dev/null
  done
  [ -n "$dorvane_pid" ] && kill -KILL "$dorvane_pid" 2>/dev/null && wait "$dorvane_pid" 2>/dev/null
  [ -n "$devserver_pid" ] && kill -TERM "$devserver_pid" 2>/dev/null && wait "$devserver_pid" 2>/dev/null
  if [ "${FAULT_KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A random number of tenths of a second in [lo, hi] as a sleep argument.
tenths() { local t=$(($1 + RANDOM % ($2 - $1 + 1))); printf '%d.%d' $((t / 10)) $((t % 10)); }

email=fault@dorvane.example
password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
"$build/tools/dorvane-devserver" -listen 127.0.0.1:0 -port-file "$work/devserver.port" -data "$work/devserver" \
  -account "$email:$password" >"$work/devserver.log" 2>&1 &
devserver_pid=$!
for _ in $(seq 100); do [ -s "$work/devserver.port" ] && break; sleep 0.1; done
[ -s "$work/devserver.port" ] || { cat "$work/devserver.log" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/devserver.port")"

export DORVANE_ROOT=$root
# shellcheck source=scripts/devserver-endpoints.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/devserver-endpoints.sh"
export CONFIGCHECKER_INTERVAL=5s HEALTHCHECKER_INTERVAL=3s STATISTICCHECKER_INTERVAL=3s ERRORREPORT_INTERVAL=3s
export INDEXING_INTERVAL=1s UPLOAD_INTERVAL=1s DOWNLOAD_INTERVAL=1s
export UPLOAD_TIMEOUT=10s DOWNLOAD_TIMEOUT=10s

if ! (cd "$root" && "$build/dorvane-setup" -non-interactive -email "$email" -password "$password" \
  -upload-dir "$root/upload" -download-dir "$root/download" -data-dir "$root" \
  -auth-endpoint "$AUTHENTICATION_ENDPOINT") >"$work/setup.log" 2>&1; then
  cat "$work/setup.log" >&2
  echo "FAIL: dorvane-setup" >&2
  exit 1
fi
upload=$root/upload
mkdir -p "$upload"

# An NF-e of a few kilobytes whose id and revision make its bytes unique.
nfe() { # seq rev
  local seq=$1 rev=$2 items="" code i n=$((20 + (RANDOM % 40)))
  for ((i = 1; i <= n; i++)); do
    printf -v code %05d $(((seq * 7 + i) % 100000))
    items+="<det nItem=\"$i\"><prod><cProd>$code</cProd><xProd>Produto $i da nota $seq</xProd><qCom>$i.0000</qCom><vProd>$((i * 13)).00</vProd></prod></det>"
  done
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe Id="NFe352612000000000001915500100%07d%02d" versao="4.00"><ide><cUF>35</cUF><nNF>%d</nNF><serie>1</serie></ide><emit><CNPJ>00000000000191</CNPJ><xNome>Empresa de Teste</xNome></emit>%s<infAdic><infCpl>revisao %d</infCpl></infAdic></infNFe></NFe>\n' \
    "$seq" "$rev" "$seq" "$items" "$rev"
}
md5of() { printf '%s' "$1" | md5sum | cut -d' ' -f1; }

# Writes documents until the deadline; each complete version goes to the
# versions list only once all its bytes are on disk.
writer() {
  local deadline=$1 seq=0 k n path content name half pids=() rewritable=()
  declare -A rev=()
  mkdir -p "$upload/filial-02"
  while [ "$(date +%s)" -lt "$deadline" ]; do
    # A burst: many at once, each in one go, half renamed in from outside
    # the watched folder, half written directly.
    n=$((3 + RANDOM % (burst_max - 2)))
    for ((k = 0; k < n; k++)); do
      seq=$((seq + 1)) name=$(printf 'nfe-%05d.xml' "$seq")
      path=$upload/$name
      [ $((seq % 5)) = 0 ] && path=$upload/filial-02/$name
      content=$(nfe "$seq" 1)
      if [ $((RANDOM % 2)) = 0 ]; then
        printf '%s' "$content" >"$staging/$name" && mv "$staging/$name" "$path"
      else
        printf '%s' "$content" >"$path"
      fi
      echo "$name $(md5of "$content")" >>"$versions"
      rev[$name]=1
      rewritable+=("$path")
    done
    # Slowly: two halves up to 1.5 s apart, a few at the same time.
    n=$((2 + RANDOM % 3))
    for ((k = 0; k < n; k++)); do
      seq=$((seq + 1)) name=$(printf 'nfe-%05d.xml' "$seq")
      content=$(nfe "$seq" 1)
      (
        half=$((${#content} / 2))
        printf '%s' "${content:0:half}" >"$upload/$name"
        sleep "$(tenths 5 15)"
        printf '%s' "${content:half}" >>"$upload/$name"
        echo "$name $(md5of "$content")" >>"$versions"
      ) &
      pids+=($!)
    done
    # Rewritten in place (same file, truncated), now and then also slowly.
    if [ "${#rewritable[@]}" -gt 0 ]; then
      n=$((RANDOM % 3))
      for ((k = 0; k < n; k++)); do
        path=${rewritable[RANDOM % ${#rewritable[@]}]}
        name=${path##*/}
        rev[$name]=$((rev[$name] + 1))
        content=$(nfe $((10#${name//[^0-9]/})) "${rev[$name]}")
        if [ $((RANDOM % 2)) = 0 ]; then
          half=$((${#content} / 2))
          printf '%s' "${content:0:half}" >"$path"
          sleep "$(tenths 5 15)"
          printf '%s' "${content:half}" >>"$path"
        else
          printf '%s' "$content" >"$path"
        fi
        echo "$name $(md5of "$content")" >>"$versions"
      done
    fi
    sleep "$(tenths 2 25)"
  done
  wait "${pids[@]}" 2>/dev/null || true
  # A file changed in place leaves its folder's time as it was; a last new
  # document in each folder makes the folders be looked at again.
  sleep 1.1
  for path in "$upload" "$upload/filial-02"; do
    seq=$((seq + 1)) name=$(printf 'nfe-%05d.xml' "$seq")
    content=$(nfe "$seq" 1)
    printf '%s' "$content" >"$staging/$name" && mv "$staging/$name" "$path/$name"
    echo "$name $(md5of "$content")" >>"$versions"
  done
}

# Queues documents for download at the stand-in until the deadline.
queuer() {
  local deadline=$1 seq=0 k n folder name content key
  local folders=(NFe NFe/2026/12 NFe/emitidas "Notas de entrada")
  while [ "$(date +%s)" -lt "$deadline" ]; do
    n=$((2 + RANDOM % 4))
    for ((k = 0; k < n; k++)); do
      seq=$((seq + 1))
      folder=${folders[RANDOM % ${#folders[@]}]} name=$(printf 'baixada-%05d.xml' "$seq")
      content=$(nfe $((90000 + seq)) 1)
      key=$(jq -n --arg f "$folder" --arg n "$name" --arg c "$content" \
              '{folder: $f, filename: $n, content: $c, documentType: "NFe"}' |
            curl -sf -X POST -H 'X-Dorvane-Admin: 1' -H 'Content-Type: application/json' --data-binary @- "$url/admin/queue" | jq -r .Key) ||
        { echo "queueing a download failed" >&2; return 1; }
      printf '%s\t%s\t%s\n' "$key" "$folder/$name" "$(md5of "$content")" >>"$downloads"
    done
    sleep "$(tenths 5 20)"
  done
}

start_service() {
  "$build/dorvane" >>"$work/dorvane.log" 2>&1 &
  dorvane_pid=$!
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

say "writing documents and killing the service for ${seconds}s (${build_type:-unknown} build, work folder $work)"
deadline=$(($(date +%s) + seconds))
writer "$deadline" &
writer_pid=$!
queuer "$deadline" &
queuer_pid=$!

kills=0 self_exits=0
while kill -0 "$writer_pid" 2>/dev/null || kill -0 "$queuer_pid" 2>/dev/null; do
  start_service
  sleep "$(tenths 5 40)"
  kill -KILL "$dorvane_pid" 2>/dev/null || true
  set +e; wait "$dorvane_pid" 2>/dev/null; rc=$?; set -e
  if [ "$rc" = 137 ]; then
    kills=$((kills + 1))
  else
    self_exits=$((self_exits + 1))
    echo "--- dorvane ended by itself with status $rc after kill $kills; its last lines:" >&2
    tail -5 "$work/dorvane.log" >&2
  fi
  dorvane_pid=""
done
set +e
wait "$writer_pid"; writer_rc=$?
wait "$queuer_pid"; queuer_rc=$?
set -e
writer_pid="" queuer_pid=""
[ "$writer_rc" = 0 ] || fail "the writer stopped with status $writer_rc"
[ "$queuer_rc" = 0 ] || fail "queueing downloads stopped with status $queuer_rc"
[ "$self_exits" = 0 ] || fail "the service ended by itself $self_exits time(s) between kills"

# The outcome per document, from the stand-in's record of what it received:
# name -> {final, complete versions, received md5s in order of arrival}.
state=$work/state.json
outcome='
  (reduce ($versions | split("\n")[] | select(length > 0) | split(" ")) as $v ({};
     .[$v[0]].final = $v[1] | .[$v[0]].complete += [$v[1]])) as $docs
  | (reduce $s.uploads[] as $u ({}; .[$u.fileName] += [$u.md5])) as $recv
  | [$docs | to_entries[] | .value as $d | ($recv[.key] // []) as $r
     | {name: .key,
        lost: (($r | length) == 0 or $r[-1] != $d.final),
        torn: ([$r[] | select(. as $m | $d.complete | any(. == $m) | not)] | length > 0),
        extra: ([$r[] | select(. == $d.final)] | length | if . > 1 then . - 1 else 0 end)}] as $per
  | {documents: ($docs | length),
     versions: ([$docs[].complete | length] | add // 0),
     lost: [$per[] | select(.lost) | .name],
     torn: [$per[] | select(.torn) | .name],
     duplicated: ([$per[].extra] | add // 0),
     strangers: [$recv | keys[] | select($docs[.] == null)],
     confirmed: [$s.confirmed[] | select(.known) | .Key] | unique,
     queued: ([$s.queued[] | length] | add // 0)}'
summary() {
  curl -sf "$url/admin/state" >"$state" || return 1
  jq -n --slurpfile st "$state" --rawfile versions "$versions" "\$st[0] as \$s | $outcome"
}

# One last run, left alone for a few passes and then until everything written
# is received with its final bytes and nothing waits for download, or until
# nothing moves for 20 s.
say "$kills kills; one last run until the service has caught up"
start_service
last="" still=0 waited=0
while :; do
  sleep 1
  waited=$((waited + 1))
  kill -0 "$dorvane_pid" 2>/dev/null || break
  now=$(summary | jq -c '{l: (.lost | length), c: (.confirmed | length), q: .queued}') || { fail "the stand-in did not answer"; break; }
  [ "$waited" -ge 5 ] && [ "$(jq -r '.l == 0 and .q == 0' <<<"$now")" = true ] && break
  if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0 last=$now; fi
  [ "$still" -ge 20 ] && break
  [ "$waited" -ge 150 ] && break
done
if kill -TERM "$dorvane_pid" 2>/dev/null; then
  for _ in $(seq 300); do kill -0 "$dorvane_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$dorvane_pid" 2>/dev/null && { fail "the service did not stop within 30 s of SIGTERM"; kill -KILL "$dorvane_pid"; }
fi
set +e; wait "$dorvane_pid"; rc=$?; set -e
dorvane_pid=""
[ "$rc" = 0 ] || fail "the last run ended with status $rc"
say "last run took ${waited}s"

result=$(summary) || { fail "the stand-in did not answer"; exit 1; }
# A lost document whose marker holds its final checksum was taken as handled
# without ever being sent.
while read -r name; do
  final=$(grep "^$name " "$versions" | tail -1 | cut -d' ' -f2)
  f=$upload/$name
  [ -f "$f" ] || f=$upload/filial-02/$name
  marker=$(cat "$(dirname "$f")/.$name.metadata" 2>/dev/null || true)
  echo "lost: $name (received $(jq --arg n "$name" '[.uploads[] | select(.fileName == $n)] | length' "$state") time(s)," \
    "marker $([ "$marker" = "$final" ] && echo "holds the final checksum" || echo "${marker:-missing}"))" >&2
done < <(jq -r '.lost[:10][]' <<<"$result")
jq -r '.torn[:10][] | "torn: \(.)"' <<<"$result" >&2
jq -r '.strangers[:10][] | "received a file never written: \(.)"' <<<"$result" >&2
read -r documents nversions lost torn duplicated strangers queued < <(jq -r \
  '"\(.documents) \(.versions) \(.lost | length) \(.torn | length) \(.duplicated) \(.strangers | length) \(.queued)"' <<<"$result")
[ "$lost" = 0 ] || fail "$lost document(s) lost"
[ "$torn" = 0 ] || fail "$torn document(s) received torn"
[ "$strangers" = 0 ] || fail "$strangers file(s) received that were never written"

# The documents themselves stay as written.
altered=0
while read -r name md5; do
  f=$upload/$name
  [ -f "$f" ] || f=$upload/filial-02/$name
  [ "$(md5sum <"$f" | cut -d' ' -f1)" = "$md5" ] || altered=$((altered + 1))
done < <(jq -rn --rawfile v "$versions" \
  'reduce ($v | split("\n")[] | select(length > 0) | split(" ")) as $x ({}; .[$x[0]] = $x[1]) | to_entries[] | "\(.key) \(.value)"')
[ "$altered" = 0 ] || fail "$altered document(s) in the upload folder no longer hold what was written"

# Downloads: confirmed means on disk with its bytes; all queued confirmed;
# nothing else in the download folder.
declare -A confirmed_keys=() expected=()
while read -r k; do confirmed_keys[$k]=1; done < <(jq -r '.confirmed[]' <<<"$result")
dl_total=0 dl_confirmed=0 dl_missing=0 dl_pending=0
while IFS=$'\t' read -r key rel md5; do
  dl_total=$((dl_total + 1))
  expected[$root/download/$rel]=1
  if [ -z "${confirmed_keys[$key]:-}" ]; then
    dl_pending=$((dl_pending + 1))
  else
    dl_confirmed=$((dl_confirmed + 1))
    if [ ! -f "$root/download/$rel" ] || [ "$(md5sum <"$root/download/$rel" | cut -d' ' -f1)" != "$md5" ]; then
      dl_missing=$((dl_missing + 1))
      echo "confirmed but not on disk with its bytes: $rel ($key)" >&2
    fi
  fi
done <"$downloads"
leftovers=0
while IFS= read -r -d '' f; do
  [ -n "${expected[$f]:-}" ] && continue
  leftovers=$((leftovers + 1))
  [ "$leftovers" -le 10 ] && echo "left in the download folder: ${f#"$root"/download/}" >&2
done < <(find "$root/download" -type f -print0 2>/dev/null)
[ "$dl_missing" = 0 ] || fail "$dl_missing confirmed download(s) not on disk with their bytes"
[ "$dl_pending" = 0 ] && [ "$queued" = 0 ] || fail "$dl_pending queued download(s) never confirmed"
[ "$leftovers" = 0 ] || fail "$leftovers temporary or unexpected file(s) left in the download folder"
elsewhere=$(find "$root" -path "$root/download" -prune -o -name '.dorvane-*.tmp' -print | wc -l)

echo "figures: documents $documents (versions $nversions), kills $kills, lost $lost, torn $torn," \
  "duplicated $duplicated, downloads queued $dl_total, confirmed $dl_confirmed, missing $dl_missing," \
  "pending $dl_pending, temporary files left $leftovers (elsewhere in the root $elsewhere)"
if [ "$failures" -gt 0 ]; then
  echo "--- the service's last errors" >&2
  grep -E 'level=(error|fatal)' "$work/dorvane.log" | tail -10 >&2
  exit 1
fi
echo "kill and race: all checks passed"
