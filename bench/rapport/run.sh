#!/usr/bin/env bash
# The report over 30 days and over one year on a database of 100,000 tickets (or
# the number given), with the queue's default list in the same run; prints each
# time and the report's cost as a multiple of the queue list. Run by hand:
#   bench/rapport/run.sh [build-folder] [tickets]
# PROGRAMMAS names a folder holding wachtrij_vul and rapport_bench to measure
# instead of the build; DESK_CPUS pins the benchmark to cores (a taskset list).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
AANTAL=${2:-100000}
. bench/programmas.sh
bouw "$BUILD" wachtrij_vul rapport_bench
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN_BENCH=$(programma "$BUILD" bench/rapport/rapport_bench)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BIN_VUL" "$TMP/data" "$AANTAL" >/dev/null
echo "$AANTAL tickets; load average $(cut -d' ' -f1-3 /proc/loadavg)"
pin "${DESK_CPUS:-}" "$BIN_BENCH" "$TMP/data" --benchmark_min_time=2 --benchmark_format=json >"$TMP/uit.json"
python3 - "$TMP/uit.json" <<'PY'
import json, sys
uit = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for naam, b in uit.items():
    extra = f"  ({int(b['binnen'])} tickets received)" if "binnen" in b else ""
    print(f"  {naam:24s} {b['real_time']:9.2f} ms{extra}")
w = uit["wachtrij_standaard"]["real_time"]
a, j = uit["rapportage_30_dagen"]["real_time"], uit["rapportage_365_dagen"]["real_time"]
print(f"  report 30 days / queue list: {a / w:.1f}; one year / queue list: {j / w:.1f}; one year / 30 days: {j / a:.1f}")
PY
