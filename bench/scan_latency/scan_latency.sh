#!/usr/bin/env bash
# Scan latency end to end, measured where the keys land: the relay double writes scans of real
# barcode shapes (EAN-13, a marking code with GS, a Cyrillic code) at a steady rate to the built
# program, which types them into bench/common/key_receiver, an X client that stamps every key
# press it reads. Reports send -> first key of the code (the relay double's "sent" stamp to the
# receiver's stamp, same clock) and whether every code arrived exactly and in order; then the same
# with the receiver lagging like a busy window; then a burst of 300 scans in one write, checked
# code by code in an xterm.
#   BUILD_DIR=<test build with -DMIROVANT_BUILD_BENCH=ON> flock /tmp/relay8787.lock \
#     bench/scan_latency/scan_latency.sh [SCANS [PER_SECOND [LAG]]]      (90, 3, 150/700)
# LAG: the busy receiver stops reading events for the first number of ms every second number of ms.
# Target: send -> first key p99 under 10 ms; no code wrong, with or without the lag.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/rig.sh"
scans="${1:-90}"
rate="${2:-3}"
lag="${3:-150/700}"
receiver_program="$build/bench/common/key_receiver"
[ -x "$receiver_program" ] || { echo "missing $receiver_program: build with -DMIROVANT_BUILD_BENCH=ON" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }
export LANG=C.UTF-8 LC_ALL=C.UTF-8

start_x
start_relay
echo "stamps on" >&7

# The burst's target: an xterm whose raw tty writes what it receives to a file.
out="$work/typed.out"
xterm -u8 -T bench-target -e sh -c "stty raw -echo; : > '$out.ready'; exec cat > '$out'" >/dev/null 2>&1 &
pids+=($!)
wait_for '[ -e "$out.ready" ]' 10 || { echo "xterm did not start" >&2; exit 1; }

dir="$work/program"
start_program "$dir"
wait_for '[ -n "$(log_time "$dir" "relay: Подключено к серверу")" ]' 15 \
  || { echo "no registration; log:" >&2; cat "$dir/mirovant.log" >&2; exit 1; }
sleep 0.5

# The codes, the three shapes in turn, each one different so that order shows.
gs=$'\x1d'
codes=()
for i in $(seq 1 "$scans"); do
  case $((i % 3)) in
    1) body="460$(printf %09d "$i")"
       check="$(awk -v b="$body" 'BEGIN { s = 0; for (k = 1; k <= 12; k++) s += substr(b, k, 1) * (k % 2 ? 1 : 3); print (10 - s % 10) % 10 }')"
       codes+=("$body$check") ;;
    2) codes+=("0104601234567890215aB$(printf %04d "$i")!%&'*+-./:;<=>?_${gs}93AbCd") ;;
    0) codes+=("КИЗ-Ёж-$(printf %04d "$i")") ;;
  esac
done
for code in "${codes[@]}"; do printf '%s' "$code" | xxd -p | tr -d '\n'; echo; done >"$work/expected.hex"

sent_times() { awk '$1 == "sent" { print $2 }' "$work/relay.out"; }
now_ns() { date +%s%N; }

# One run of all the codes at the rate into a fresh receiver: $1 names its files, $2 the run,
# $3 is the receiver's option (may be empty).
run_receiver() {
  local name="$2" keys="$work/keys-$1" first_sent t0 i target now receiver_pid
  "$receiver_program" ${3:+"$3"} >"$keys" 2>"$keys.err" &
  receiver_pid=$!
  pids+=($receiver_pid)
  wait_for 'grep -q "^ready" "$keys"' 10 || { echo "key_receiver did not start: $(cat "$keys.err")" >&2; exit 1; }
  sleep 0.3
  first_sent=$(( $(sent_times | wc -l) + 1 ))
  t0="$(now_ns)"
  for i in "${!codes[@]}"; do
    target=$(( t0 + i * 1000000000 / rate ))
    now="$(now_ns)"
    [ "$target" -gt "$now" ] && sleep "$(awk -v d=$(( target - now )) 'BEGIN { printf "%.6f", d / 1e9 }')"
    printf 'scan %s\n' "${codes[$i]}" >&7
  done
  wait_for '[ "$(grep -c " 0d$" "$keys")" -ge '"$scans"' ]' 30 || true
  sleep 0.5
  kill "$receiver_pid" 2>/dev/null || true
  wait "$receiver_pid" 2>/dev/null || true

  # The codes as received: the keys up to each Return, with the time of the code's first key.
  awk '$1 == "key" { if (first == "") first = $2; if ($3 == "0d") { print first, (code == "" ? "-" : code); first = ""; code = "" }
                     else if ($3 != "-") code = code $3 }' "$keys" >"$keys.codes"
  # Each sent code is looked for, in order, among the next few received ones: a lost or split code
  # does not make the exact ones after it count as wrong. Latencies of exact codes only.
  sent_times | awk -v a="$first_sent" -v n="$scans" 'NR >= a && NR < a + n' >"$keys.sent"
  exact="$(awk -v latency="$keys.latency" '
    function ms(t, p) { split(t, p, /[:.]/); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 + ("0." p[4]) * 1000 }
    FILENAME == ARGV[1] { sent[++ns] = $1; next }
    FILENAME == ARGV[2] { first[++nr] = $1; code[nr] = $2; next }
    { expected[++ne] = $1 }
    END {
      split("cyrillic ean13 marking", names); shape[0] = names[1]; shape[1] = names[2]; shape[2] = names[3]
      printf "" >latency
      j = 1
      for (i = 1; i <= ne; i++)
        for (k = j; k <= nr && k < j + 4; k++)
          if (code[k] == expected[i]) {
            ok++; j = k + 1
            if (i <= ns) printf "%.3f %s\n", ms(first[k]) - ms(sent[i]), shape[i % 3] >latency
            break
          }
      print ok + 0
    }' "$keys.sent" "$keys.codes" "$work/expected.hex")"
  echo "$name: send -> first key (ms), codes that arrived exactly: $(stats <"$keys.latency")"
  for shape in ean13 marking cyrillic; do
    echo "  $shape: $(awk -v s="$shape" '$2 == s' "$keys.latency" | stats)"
  done
  echo "$name: $(wc -l <"$keys.codes") codes received for $scans sent; $exact exact and in order, $(( scans - exact )) wrong or missing"
  # The first two that differ at the same position, as UTF-8 in hex.
  paste -d' ' "$work/expected.hex" <(awk '{ print $2 }' "$keys.codes") | awk '$1 != $2 && shown++ < 2 { print "  expected " $1 "\n  received " $2 }'
}

echo "$scans scans at $rate per second (EAN-13, marking code with GS, Cyrillic in turn)"
run_receiver ready "receiver" ""
run_receiver busy "receiver busy $lag ms" "--lag=$lag"

# The burst: 300 codes in one write; every one must reach the terminal, in order.
typed() { grep -ac "TypeText: SendInput returned" "$dir/mirovant.log" || true; }
typed_before="$(typed)"
xdotool search --name '^bench-target$' windowfocus --sync >/dev/null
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
typing_times() { awk 'BEGIN { RS="\r\n" } index($0, "TypeText: input size=") == 14 { print substr($0, 1, 12) }' "$dir/mirovant.log"; }
burst_sent="$(sent_times | tail -n 1)"
last_typed="$(typing_times | tail -n 1)"
echo "burst of 300: $burst_ok; $(( $(typed) - typed_before )) typed; last typed $(awk -v a="$(to_ms "$last_typed")" -v b="$(to_ms "$burst_sent")" 'BEGIN { printf "%.0f", a - b }') ms after the send"
