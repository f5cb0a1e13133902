#!/usr/bin/env bash
# Start-up of the built program under Xvfb against the relay double: time from process start to
# "ctor done" and to the first registration, and resident memory once it has settled.
#   BUILD_DIR=<test build> bench/startup/startup.sh [RUNS]      (default 10 runs)
# Targets: "ctor done" within 300 ms, under 80 MB resident.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/rig.sh"
runs="${1:-10}"

start_x
start_relay
printf "%-4s %12s %16s %10s\n" run "ctor done ms" "registered ms" "RSS MB"
: >"$work/ctor" ; : >"$work/reg" ; : >"$work/rss"
for run in $(seq 1 "$runs"); do
  dir="$work/run$run"
  mkdir -p "$dir"
  started="$(now_clock)"
  start_program "$dir"
  wait_for '[ -n "$(log_time "$dir" "ctor done")" ]' 15 \
    || { echo "run $run: no \"ctor done\"; log:" >&2; cat "$dir/mirovant.log" >&2; exit 1; }
  wait_for '[ -n "$(log_time "$dir" "relay: Подключено к серверу")" ]' 10 \
    || echo "run $run: no registration within 10 s" >&2
  sleep 1  # settled: first paint done, relay link idle
  rss_kb="$(awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status")"
  kill "$program_pid"; wait "$program_pid" 2>/dev/null || true
  t0="$(to_ms "$started")"
  ctor="$(awk -v a="$(to_ms "$(log_time "$dir" "ctor done")")" -v b="$t0" 'BEGIN { printf "%.1f", a - b }')"
  reg_time="$(log_time "$dir" "relay: Подключено к серверу")"
  reg="-"
  [ -n "$reg_time" ] && reg="$(awk -v a="$(to_ms "$reg_time")" -v b="$t0" 'BEGIN { printf "%.1f", a - b }')"
  rss="$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
  printf "%-4s %12s %16s %10s\n" "$run" "$ctor" "$reg" "$rss"
  echo "$ctor" >>"$work/ctor"; [ "$reg" != "-" ] && echo "$reg" >>"$work/reg"; echo "$rss" >>"$work/rss"
done
echo "process start -> \"ctor done\" (ms):      $(stats <"$work/ctor")"
echo "process start -> registered (ms):       $(stats <"$work/reg")"
echo "resident memory 1 s after registration (MB): $(stats <"$work/rss")"
