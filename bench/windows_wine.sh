#!/usr/bin/env bash
# The Windows programs measured under wine64 (informational: wine is not
# Windows, and the figures include what wine adds):
#   - the executables' sizes, as built and stripped (both architectures when
#     build/win32 is there too);
#   - dorvane.exe at rest with default intervals, after setup against the
#     stand-in: CPU share of one core and private memory over a while
#     (60 s by default), and the wineserver's CPU over the same time;
#   - the upload of a 50 MB ZIP: private and resident memory before, their
#     peak while it is indexed and sent, and the growth.
#
#   bench/windows_wine.sh [WIN64_BUILD_DIR] [LINUX_BUILD_DIR] [seconds]
# Defaults: build/win64, build/rel, 60.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "${1:-$repo/build/win64}" && pwd)
linux=$(cd "${2:-$repo/build/rel}" && pwd)
secs=${3:-60}
samples=$repo/tools/devserver/samples
settle=10

echo "== sizes"
for build in x86_64:$win i686:$repo/build/win32; do
  arch=${build%%:*} dir=${build#*:}
  for exe in dorvane dorvane-setup; do
    [ -f "$dir/$exe.exe" ] || continue
    tmp_exe=$(mktemp)
    "$arch-w64-mingw32-strip" -o "$tmp_exe" "$dir/$exe.exe"
    stripped=$(stat -c %s "$tmp_exe")
    rm -f "$tmp_exe"
    awk -v a="$arch" -v e="$exe.exe" -v b="$(stat -c %s "$dir/$exe.exe")" -v s="$stripped" \
      'BEGIN { printf "%-8s %-18s %6.2f MB built, %6.2f MB stripped\n", a, e, b / 1048576, s / 1048576 }'
  done
done

devserver_pid="" console_pid=""
# shellcheck source=tests/e2e/wine_env.sh
. "$repo/tests/e2e/wine_env.sh"

ticks=$(getconf CLK_TCK)
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
private_kb() { awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$1/smaps_rollup"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# The Linux process that runs dorvane.exe (wine's loader, not script's shell).
exe_pid() {
  local p
  for p in $(pgrep -f 'dorvane\.exe'); do
    case "$(readlink "/proc/$p/exe" 2>/dev/null)" in */wine64*|*/wine-preloader*|*/wine64-preloader*) echo "$p"; return ;; esac
  done
  return 1
}
start_console() {
  mkfifo "$work/in.$1"
  script -qefc "'$wine' '$win/dorvane.exe'" "$work/console.$1.log" <"$work/in.$1" >/dev/null 2>&1 &
  console_pid=$!
  exec 7>"$work/in.$1"
  for _ in $(seq 100); do pid=$(exe_pid) && break; sleep 0.1; done
  [ -n "${pid:-}" ] || { echo "dorvane.exe did not start" >&2; exit 1; }
}
# Ctrl+C, then the exit status in $stop_rc (in this shell: only it can wait
# for the console).
stop_console() {
  printf '\003' >&7
  stop_rc=0
  wait "$console_pid" || stop_rc=$?
  exec 7>&-
  console_pid=""
}

echo "== at rest (default intervals, ${secs}s)"
pid=""
start_console idle
sleep "$settle"
server_pid=$(pgrep -x 'wineserver(64)?' | head -n1)
c0=$(cpu_ticks "$pid") w0=$(cpu_ticks "$server_pid") t0=$(date +%s.%N)
peak_private=0
for _ in $(seq "$((secs > settle ? secs - settle : 1))"); do
  p=$(private_kb "$pid"); [ "$p" -gt "$peak_private" ] && peak_private=$p
  sleep 1
done
c1=$(cpu_ticks "$pid") w1=$(cpu_ticks "$server_pid") t1=$(date +%s.%N)
private=$(private_kb "$pid")
stop_console
rc=$stop_rc
awk -v c0="$c0" -v c1="$c1" -v w0="$w0" -v w1="$w1" -v t0="$t0" -v t1="$t1" -v ticks="$ticks" \
    -v p="$private" -v pp="$peak_private" -v rc="$rc" 'BEGIN {
  printf "dorvane.exe CPU:    %.3f %% of one core (%.2f s over %.0f s)\n", 100 * (c1 - c0) / ticks / (t1 - t0), (c1 - c0) / ticks, t1 - t0
  printf "wineserver CPU:     %.3f %% of one core\n", 100 * (w1 - w0) / ticks / (t1 - t0)
  printf "private memory:     %.1f MB at the end, %.1f MB at most\n", p / 1024, pp / 1024
  printf "stop after Ctrl+C:  exit status %d\n", rc
}'
"$wineserver" -w

echo "== upload of a 50 MB ZIP"
export UPLOAD_INTERVAL=2s INDEXING_INTERVAL=1s
start_console zip
sleep "$settle"
p0=$(private_kb "$pid") r0=$(rss_kb "$pid")
head -c $((50 * 1048576 - 4096)) /dev/urandom >"$work/lote-50mb.bin"
(cd "$work" && zip -q -0 lote-50mb.zip lote-50mb.bin)
size=$(stat -c %s "$work/lote-50mb.zip")
cp "$work/lote-50mb.zip" "$up/.lote-50mb.partial"
mv "$up/.lote-50mb.partial" "$up/lote-50mb.zip"
pmax=$p0 rmax=$r0 start=$SECONDS sent=0
while [ $((SECONDS - start)) -lt 180 ]; do
  p=$(private_kb "$pid") r=$(rss_kb "$pid")
  [ "$p" -gt "$pmax" ] && pmax=$p
  [ "$r" -gt "$rmax" ] && rmax=$r
  if state | jq -e '[.uploads[] | select(.fileName == "lote-50mb.zip")] | length > 0' >/dev/null; then
    sent=$((SECONDS - start)); break
  fi
  sleep 0.2
done
stop_console
rc=$stop_rc
[ "$sent" -gt 0 ] || { echo "the ZIP was not uploaded within 180 s" >&2; exit 1; }
awk -v size="$size" -v p0="$p0" -v pmax="$pmax" -v r0="$r0" -v rmax="$rmax" -v sent="$sent" -v rc="$rc" 'BEGIN {
  printf "ZIP:                %.1f MB, at the stand-in %d s after it was dropped\n", size / 1048576, sent
  printf "private memory:     %.1f MB before, %.1f MB at most: growth %.1f MB\n", p0 / 1024, pmax / 1024, (pmax - p0) / 1024
  printf "resident memory:    %.1f MB before, %.1f MB at most: growth %.1f MB\n", r0 / 1024, rmax / 1024, (rmax - r0) / 1024
  printf "stop after Ctrl+C:  exit status %d\n", rc
}'
