#!/usr/bin/env bash
# Scan latency end to end: from the relay double's write of a "scan" to the built program's
# "TypeText: input size=" log line, for scans spaced so that the previous code has been typed;
# then a burst of 300 scans in one write, checked code by code in the xterm that receives them.
#   BUILD_DIR=<test build> bench/scan_latency/scan_latency.sh [SCANS [GAP_SECONDS]]   (200, 0.02)
# LATENCY_OUT=<file> keeps the single samples.
# Target: 99th percentile under 10 ms. The log stamps milliseconds (truncated), the relay double
# microseconds, so single samples carry up to 1 ms of rounding.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/rig.sh"
scans="${1:-200}"
gap="${2:-0.02}"  # seconds from the previous code's last key to the next send
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }

start_x
start_relay
echo "stamps on" >&7

# The target: an xterm whose raw tty writes what it receives to a file.
out="$work/typed.out"
xterm -u8 -T bench-target -e sh -c "stty raw -echo; : > '$out.ready'; exec cat > '$out'" >/dev/null 2>&1 &
pids+=($!)
wait_for '[ -e "$out.ready" ]' 10 || { echo "xterm did not start" >&2; exit 1; }

dir="$work/program"
start_program "$dir"
wait_for '[ -n "$(log_time "$dir" "relay: Подключено к серверу")" ]' 15 \
  || { echo "no registration; log:" >&2; cat "$dir/mirovant.log" >&2; exit 1; }
sleep 0.5
xdotool search --name '^bench-target$' windowfocus --sync >/dev/null

typed() { grep -ac "TypeText: SendInput returned" "$dir/mirovant.log" || true; }
typing_times() { awk 'BEGIN { RS="\r\n" } index($0, "TypeText: input size=") == 14 { print substr($0, 1, 12) }' "$dir/mirovant.log"; }
sent_times() { awk '$1 == "sent" { print $2 }' "$work/relay.out"; }

# Spaced scans: each one only after the previous code has been typed completely.
for i in $(seq 1 "$scans"); do
  echo "scan lat-$i" >&7
  wait_for '[ "$(typed)" -ge '"$i"' ]' 5 || { echo "scan $i was not typed" >&2; exit 1; }
  sleep "$gap"
done
paste -d' ' <(sent_times | head -n "$scans") <(typing_times | head -n "$scans") | while read -r sent logged; do
  awk -v a="$(to_ms "$logged")" -v b="$(to_ms "$sent")" 'BEGIN { printf "%.3f\n", a - b }'
done >"$work/latency"
[ -n "${LATENCY_OUT:-}" ] && cp "$work/latency" "$LATENCY_OUT"
echo "send -> \"TypeText: input size=\" (ms), spaced scans: $(stats <"$work/latency")"

# The burst: 300 codes in one write; every one must reach the terminal, in order.
: >"$out.expected"
before="$(stat -c %s "$out")"
for i in $(seq 1 300); do printf 'burst-%d\r' "$i" >>"$out.expected"; done
echo "burst 300 burst-" >&7
expected_size="$(stat -c %s "$out.expected")"
wait_for '[ $(( $(stat -c %s "$out") - before )) -ge '"$expected_size"' ]' 60 || true
sleep 0.2
if tail -c +"$((before + 1))" "$out" | cmp -s - "$out.expected"; then
  burst_ok="all 300 codes received, in order, each with its carriage return"
else
  burst_ok="MISMATCH: $(( $(stat -c %s "$out") - before )) bytes received, $expected_size expected"
fi
burst_sent="$(sent_times | tail -n 1)"
last_typed="$(typing_times | tail -n 1)"
echo "burst of 300: $burst_ok; $(( $(typed) - scans )) typed; last typed $(awk -v a="$(to_ms "$last_typed")" -v b="$(to_ms "$burst_sent")" 'BEGIN { printf "%.0f", a - b }') ms after the send"
