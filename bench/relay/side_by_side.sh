#!/usr/bin/env bash
# The relay link beside a minimal Python websockets client: the same relay double, the same bursts
# of 31- and 10,000-character scans, each scan handed to another thread. Prints scans per second
# (median of the repetitions, interleaved in random order) and the ratio link / Python.
#   side_by_side.sh [REPETITIONS]     (default 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-test}"
reps="${1:-3}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$build/bench/relay/relay_bench" --benchmark_filter='ScanBurst' --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration" or b.get("error_occurred"):
        continue
    kind, chars = b["run_name"].split("/")[:2]
    runs.setdefault((kind, int(chars)), []).append(b["scans_per_s"])
print()
print(f"{'chars':>6} {'link scans/s':>13} {'python scans/s':>15} {'ratio':>6}")
for chars in sorted({c for _, c in runs}):
    link, py = runs.get(("ScanBurst", chars)), runs.get(("PythonScanBurst", chars))
    if not link or not py:
        print(f"{chars:>6}  missing runs")
        continue
    l, p = statistics.median(link), statistics.median(py)
    print(f"{chars:>6} {l:>13.0f} {p:>15.0f} {l / p:>6.2f}")
PY
