#!/usr/bin/env bash
# The service at rest: runs `dorvane` with default intervals, one empty upload
# folder and an authenticated config.json for a while (60 s by default), then
# prints its CPU share of one core, its peak resident memory and how long it
# took to stop after Ctrl+C (SIGINT). Every server endpoint is a closed port
# on 127.0.0.1: nothing leaves the machine.
#
#   bench/idle_service.sh [path/to/dorvane] [seconds]
#
# With DORVANE_IDLE_FOLDERS=N the upload folder holds N sub-folders of
# DORVANE_IDLE_FILES documents each (default 100), indexed during the
# settling time (DORVANE_IDLE_SETTLE seconds, default 5; give it enough for
# the first walks) and not sent; DORVANE_IDLE_INTERVAL sets the indexer's
# pass interval (for example 1s). Compare with the same settings and no
# folders.
#
# Measure a Release build: build/rel/dorvane (the default).
set -euo pipefail

bin=${1:-build/rel/dorvane}
secs=${2:-60}
# The start-up (migrations, first reads, first walks) is left out of the idle figure.
settle=${DORVANE_IDLE_SETTLE:-5}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/upload"
python3 - "$root/upload" "${DORVANE_IDLE_FOLDERS:-0}" "${DORVANE_IDLE_FILES:-100}" <<'PY'
import os, sys
top, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for f in range(folders):
    d = os.path.join(top, "pasta%d" % f)
    os.makedirs(d)
    for i in range(files):
        with open(os.path.join(d, "nota%d.xml" % i), "w") as out:
            out.write('<?xml version="1.0" encoding="UTF-8"?><NFe><infNFe Id="NFe%d"/></NFe>' % (f * files + i))
PY
url=http://127.0.0.1:9
# shellcheck source=scripts/devserver-endpoints.sh
. "$(dirname "$0")/../scripts/devserver-endpoints.sh"
# Recorded documents are not sent during the run (the first upload waits a day).
export UPLOAD_INTERVAL=24h
[ -n "${DORVANE_IDLE_INTERVAL:-}" ] && export INDEXING_INTERVAL=$DORVANE_IDLE_INTERVAL
printf '{"Upload": {"Folders": ["%s/upload"]}, "Authenticated": true}\n' "$root" >"$root/config.json"

ticks=$(getconf CLK_TCK)
# utime + stime of the process in clock ticks (the fields after the command name).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
now() { date +%s.%N; }

start=$(now)
DORVANE_ROOT=$root "$bin" >"$root/stdout.log" 2>"$root/stderr.log" &
pid=$!
sleep "$settle"
kill -0 "$pid" 2>/dev/null || { echo "dorvane ended early:"; cat "$root/stderr.log"; exit 1; }
c0=$(cpu_ticks "$pid")
t0=$(now)
sleep "$((secs > settle ? secs - settle : 1))"
c1=$(cpu_ticks "$pid")
t1=$(now)
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")

stop=$(now)
kill -INT "$pid"
status=0
wait "$pid" || status=$?
stopped=$(now)

awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v start="$start" -v ticks="$ticks" \
    -v hwm="$hwm" -v stop="$stop" -v stopped="$stopped" -v status="$status" 'BEGIN {
  printf "idle CPU share:     %.3f %% of one core (%.2f s CPU over %.0f s after start-up)\n", 100 * (c1 - c0) / ticks / (t1 - t0), (c1 - c0) / ticks, t1 - t0
  printf "whole run CPU:      %.3f %% of one core (%.2f s CPU over %.0f s)\n", 100 * c1 / ticks / (t1 - start), c1 / ticks, t1 - start
  printf "peak RSS:           %.1f MB\n", hwm / 1024
  printf "stop after SIGINT:  %.2f s, exit status %d\n", stopped - stop, status
}'
