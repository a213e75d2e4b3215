#!/usr/bin/env bash
# Load test of the HTTP layer against nginx, run by hand:
#   bench/http/run.sh [build-folder]      (default: build)
# Prints the requests/s of our server and of nginx (one worker, a small static
# file) under the same wrk load, their ratio, then the memory of 1,000 open
# event streams above idle and the page latency while they are open.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/programmas.sh
BUILD=${1:-build}
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-2}
STREAMS=${STREAMS:-1000}

for tool in wrk nginx; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing: $tool"; exit 1; }
done

[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target http_bench_server >/dev/null
BIN="$BUILD/bench/http/http_bench_server"
ulimit -n 8192

TMP=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

# Waits until a file holds a line matching a pattern.
wait_for() {
    for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "timed out waiting for '$2' in $1"; cat "$1"; exit 1
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Our server.
"$BIN" serve 1 16 >"$TMP/server.out" &
SERVER=$!
PIDS+=("$SERVER")
wait_for "$TMP/server.out" '^port '
PORT=$(awk '/^port / {print $2}' "$TMP/server.out")

# nginx: one worker, its own prefix and temp folders, loopback only.
NPORT=$("$BIN" freeport)
startNginx "$TMP/nginx" "$NPORT"
PIDS+=("$NGINX_PID")

rate() { wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "$1" | awk '/^Requests\/sec:/ {print $2}'; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# A short warm-up of each, then alternating rounds, so that both meet the same
# machine load; the median round of each counts.
wrk -t1 -c8 -d1s "http://127.0.0.1:$PORT/" >/dev/null
wrk -t1 -c8 -d1s "http://127.0.0.1:$NPORT/index.html" >/dev/null
: >"$TMP/ours" ; : >"$TMP/theirs"
for _ in $(seq "$ROUNDS"); do
    rate "http://127.0.0.1:$PORT/" >>"$TMP/ours"
    rate "http://127.0.0.1:$NPORT/index.html" >>"$TMP/theirs"
done
OURS=$(median <"$TMP/ours")
THEIRS=$(median <"$TMP/theirs")
echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, trivial page, median of $ROUNDS alternating rounds"
printf '  orvanta http:  %10.0f requests/s   (rounds: %s)\n' "$OURS" "$(tr '\n' ' ' <"$TMP/ours")"
printf '  nginx (1 wkr): %10.0f requests/s   (rounds: %s)\n' "$THEIRS" "$(tr '\n' ' ' <"$TMP/theirs")"
awk -v a="$OURS" -v b="$THEIRS" 'BEGIN { printf "  ratio:         %10.2f (target >= 0.85)\n", a / b }'

# Event streams: memory above idle and page latency while they are open.
sleep 1
IDLE=$(rss_kb "$SERVER")
"$BIN" streams "$PORT" "$STREAMS" >"$TMP/streams.out" &
PIDS+=("$!")
wait_for "$TMP/streams.out" '^open '
sleep 1
OPEN=$(rss_kb "$SERVER")
echo "$STREAMS open event streams"
awk -v i="$IDLE" -v o="$OPEN" -v n="$STREAMS" 'BEGIN {
    printf "  server memory: %.1f MB idle, %.1f MB with streams, %.1f MB above idle (%.1f kB per stream; target < 30 MB)\n",
        i / 1024, o / 1024, (o - i) / 1024, (o - i) / n }'
wrk -t1 -c8 -d5s --latency "http://127.0.0.1:$PORT/pagina" >"$TMP/latency.out"
awk '/^Requests\/sec:/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {
    printf "  page latency with streams open: p50 %s, p99 %s (%s requests/s)\n", p50, p99, rps }' "$TMP/latency.out"
