#!/usr/bin/env bash
# Load test of the queue, its two refreshing parts and the ticket page on a
# database of 100,000 tickets and 300,000 comments, through the real program
# and the whole request chain (session, security layer, render), run by hand:
#   bench/wachtrij/run.sh [build-folder]      (default: build)
# Prints requests/s and the 99th percentile per page, then runs the page-render
# benchmark of bench/pagina in the same run when it is there.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-4}
THREADS=${THREADS:-2}

command -v wrk >/dev/null || { echo "missing: wrk (apt-get install wrk)"; exit 1; }
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target orvanta wachtrij_vul >/dev/null

TMP=$(mktemp -d)
PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

start=$(date +%s.%N)
"$BUILD/bench/wachtrij/wachtrij_vul" "$TMP/data" >"$TMP/vul.out"
awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "database of 100,000 tickets made in %.1f s\n", e - s }'
SESSIE=$(awk '/^sessie / {print $2}' "$TMP/vul.out")
TICKET=$(awk '/^ticket / {print $2}' "$TMP/vul.out")

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$BUILD/orvanta" -data "$TMP/data" -port "$PORT" >"$TMP/orvanta.log" 2>&1 &
PID=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/api/health" >/dev/null && break; sleep 0.1; done

# Each request its own client address (the desk stands "behind a proxy" in this data
# folder), so that the per-address limit of 300 pages a minute does not shape the figures.
cat >"$TMP/laden.lua" <<LUA
wrk.headers["Cookie"] = "or_sessie=$SESSIE"
request = function()
    wrk.headers["X-Forwarded-For"] = string.format("10.%d.%d.%d", math.random(0, 255), math.random(0, 255), math.random(1, 254))
    return wrk.format(nil, nil)
end
LUA

meet() {
    local naam=$1 pad=$2
    local status
    status=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: or_sessie=$SESSIE" "http://127.0.0.1:$PORT$pad")
    if [ "$status" != 200 ]; then
        printf '  %-34s answers %s, not measured\n' "$naam ($pad)" "$status"
        return
    fi
    wrk -t1 -c4 -d1s -s "$TMP/laden.lua" "http://127.0.0.1:$PORT$pad" >/dev/null
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 30s --latency -s "$TMP/laden.lua" "http://127.0.0.1:$PORT$pad" >"$TMP/wrk.out"
    awk -v naam="$naam ($pad)" '/^Requests\/sec:/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2}
        /Non-2xx/ {fout=$NF} END {
        printf "  %-34s %9.0f requests/s   p50 %-8s p99 %-8s%s\n", naam, rps, p50, p99, fout ? "  NON-2XX: " fout : "" }' "$TMP/wrk.out"
}

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, signed in as an agent with the manager role (all teams)"
meet "queue page" "/"
meet "queue list part (poll)" "/wachtrij/deel"
meet "dashboard part (poll)" "/dashboard/deel"
meet "queue page, search" "/?zoek=printer"
meet "ticket page" "/tickets/$TICKET"

kill "$PID"; wait "$PID" 2>/dev/null || true; PID=""
if [ -x bench/pagina/run.sh ]; then
    echo "page-render benchmark (bench/pagina) in the same run:"
    bench/pagina/run.sh "$BUILD"
else
    echo "bench/pagina/run.sh is not there: no page-render figure in this run"
fi
