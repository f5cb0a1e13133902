# Shared by the end-to-end benchmark scripts: an Xvfb, the standalone relay double on
# 127.0.0.1:8787 fed through a FIFO, and copies of the program with private folders. Sourced.
# Needs the test build (its relay double, and the loopback relay host): BUILD_DIR, default build-test.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-test}"
program="$build/mirovant"
relay_program="$build/tests/relay_double/relay_double"
for f in "$program" "$relay_program"; do
  [ -x "$f" ] || { echo "missing $f: run scripts/test (or BUILD_DIR=... scripts/test) first" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  { echo quit >&7; } 2>/dev/null || true
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.2
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# KEEP_WORK=<folder>: keep a copy of the working folder (logs, relay output) for a closer look.
[ -n "${KEEP_WORK:-}" ] && trap 'cp -r "$work" "$KEEP_WORK"; cleanup' EXIT

# Milliseconds since local midnight of "HH:MM:SS.fff..." (any number of fraction digits).
to_ms() { awk -F'[:.]' '{ printf "%.3f\n", ($1*3600 + $2*60 + $3)*1000 + ("0." $4)*1000 }' <<<"$1"; }
now_clock() { date +%H:%M:%S.%N; }

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local end=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.002
  done
}

start_x() {
  Xvfb -displayfd 5 -nolisten tcp -noreset -screen 0 1280x1024x24 5>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for '[ -s "$work/display" ]' 10 || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/mirovant-bench-bus"
  unset QT_QPA_PLATFORM
}

start_relay() {
  mkfifo "$work/relay.in"
  "$relay_program" <"$work/relay.in" >"$work/relay.out" 2>/dev/null &
  pids+=($!)
  exec 7>"$work/relay.in"
  wait_for 'grep -q "^listening 8787" "$work/relay.out"' 5 || { echo "relay double: $(cat "$work/relay.out")" >&2; exit 1; }
  echo "mode registered" >&7
}

# Copies the program into a fresh folder $1 and starts it there; sets program_pid.
start_program() {
  mkdir -p "$1/home" "$1/config"
  cp "$program" "$1/mirovant"
  HOME="$1/home" XDG_CONFIG_HOME="$1/config" QT_QPA_PLATFORM=xcb "$1/mirovant" "${@:2}" >/dev/null 2>&1 &
  program_pid=$!
  pids+=($program_pid)
}

# Time stamp of the first log line of folder $1 with exactly the message $2 (empty when none).
log_time() { awk -v m="$2" 'BEGIN { RS="\r\n" } substr($0, 14) == m { print substr($0, 1, 12); exit }' "$1/mirovant.log" 2>/dev/null; }

# Median and 99th percentile (nearest rank) of numbers on stdin, one a line.
stats() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "no samples"; exit }
    p99 = int(NR * 0.99 + 0.999); if (p99 > NR) p99 = NR
    med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "n=%d median=%.2f p99=%.2f min=%.2f max=%.2f\n", NR, med, v[p99], v[1], v[NR] }'
}
