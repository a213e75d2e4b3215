#!/usr/bin/env bash
# The notification pass on the 100,000-ticket database of bench/wachtrij (400 open tickets,
# of which a pass takes 300), with 50 agents subscribed to all 11 rules: the time of a pass
# as the first of the day (everything new) and as a later one (all told already), and the
# queue page's 99th percentile and the desk's CPU per page under wrk without and with
# passes running beside it. Run by hand, briefly:
#   bench/notify/run.sh [build-folder] [tickets]     (default: build 100000)
# Environment: DURATION (5s), CONNECTIONS (4), THREADS (2), PASSES (5).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
AANTAL=${2:-100000}
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-4}
THREADS=${THREADS:-2}
PASSES=${PASSES:-5}

command -v wrk >/dev/null || { echo "missing: wrk (apt-get install wrk)"; exit 1; }
. bench/programmas.sh
bouw "$BUILD" orvanta wachtrij_vul notify_bench
BIN_DESK=$(programma "$BUILD" orvanta)
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN_BENCH=$(programma "$BUILD" bench/notify/notify_bench)

TMP=$(mktemp -d)
PID=""
LUS=""
cleanup() {
    [ -n "$LUS" ] && kill "$LUS" 2>/dev/null && wait "$LUS" 2>/dev/null || true
    [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

"$BIN_VUL" "$TMP/data" "$AANTAL" >"$TMP/vul.out"
SESSIE=$(awk '/^sessie / {print $2}' "$TMP/vul.out")
"$BIN_BENCH" "$TMP/data" voorbereid
# Passes alone, before the desk runs: as the first of the day, then as a later one.
"$BIN_BENCH" "$TMP/data" ronde "$PASSES" 2>/dev/null >"$TMP/ronde.out"
"$BIN_BENCH" "$TMP/data" herhaal "$PASSES" 2>/dev/null >"$TMP/herhaal.out"
samenvat() {  # samenvat <file> <label>: median and maximum of the pass times
    sort -n -k2 "$1" | awk -v l="$2" '{t[NR]=$2; n=$3} END {printf "  %-44s median %7.1f ms  max %7.1f ms  (%d digest entries)\n", l, t[int((NR+1)/2)], t[NR], n}'
}
echo "$AANTAL tickets, 50 agents, 11 rules; load average $(cut -d' ' -f1-3 /proc/loadavg)"
samenvat "$TMP/ronde.out" "pass, first of the day (all new)"
samenvat "$TMP/herhaal.out" "pass, later in the day (all told)"

PORT=$(vrijePoort)
startDesk "$BIN_DESK" "$TMP/data" "$PORT" "$TMP/orvanta.log"
laadScript "$TMP/laden.lua" "$SESSIE"
# The run time of all the desk's threads in ns (the first field of each thread's schedstat).
cpuNs() { { cat /proc/"$PID"/task/*/schedstat 2>/dev/null || true; } | awk '{s += $1} END {printf "%.0f\n", s}'; }
meet() {  # meet <label>: requests/s, p50, p99 and the desk's CPU per request
    local voor na
    voor=$(cpuNs)
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 30s --latency -s "$TMP/laden.lua" \
        "http://127.0.0.1:$PORT/" >"$TMP/wrk.out"
    na=$(cpuNs)
    awk -v l="$1" -v ns=$((na - voor)) '/^Requests\/sec:/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2}
        / requests in / {n=$1} /Non-2xx/ {f=$NF}
        END {printf "  %-44s %7.0f req/s  p50 %-8s p99 %-8s CPU %.2f ms/req%s\n", l, rps, p50, p99, n ? ns / n / 1e6 : 0,
             f ? "  NON-2XX: " f : ""}' "$TMP/wrk.out"
}
wrk -t1 -c2 -d1s -s "$TMP/laden.lua" "http://127.0.0.1:$PORT/" >/dev/null
meet "queue page, no pass running"
"$BIN_BENCH" "$TMP/data" ronde 100000 2>/dev/null >"$TMP/naast.out" &
LUS=$!
sleep 0.5
meet "queue page, passes running beside it"
kill "$LUS"; wait "$LUS" 2>/dev/null || true; LUS=""
samenvat "$TMP/naast.out" "pass (first of the day) beside the load"
