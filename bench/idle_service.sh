#!/usr/bin/env bash
# The service at rest: runs `dorvane` with default intervals, one empty upload
# folder and an authenticated config.json for a while (60 s by default), then
# prints its CPU share of one core, its peak resident memory and how long it
# took to stop after Ctrl+C (SIGINT).
#
#   bench/idle_service.sh [path/to/dorvane] [seconds]
#
# Measure a Release build: build/rel/dorvane (the default).
set -euo pipefail

bin=${1:-build/rel/dorvane}
secs=${2:-60}
settle=5  # the start-up (migrations, first reads) is left out of the idle figure

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/upload"
printf '{"Upload": {"Folders": ["%s/upload"]}, "Authenticated": true}\n' "$root" >"$root/config.json"

ticks=$(getconf CLK_TCK)
# utime + stime of the process in clock ticks (the fields after the command name).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
now() { date +%s.%N; }

start=$(now)
DORVANE_ROOT=$root "$bin" 2>"$root/stderr.log" &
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
