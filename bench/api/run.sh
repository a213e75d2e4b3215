#!/usr/bin/env bash
# Load test of the REST API's ticket list, GET /api/v1/tickets?limiet=100, on the
# database of 100,000 tickets that bench/wachtrij/wachtrij_vul makes, through the real
# program and the whole request chain (security layer, token guard, list, JSON), with the
# trivial-handler figure of the HTTP layer (bench/http's server) in the same run. Run by hand:
#   bench/api/run.sh [build-folder]      (default: build)
# Prints requests/s and the 99th percentile of both, and their ratio. PROGRAMMAS names a
# folder of ready programs to measure instead of the build (see bench/programmas.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-4}
THREADS=${THREADS:-2}
TOKENS=${TOKENS:-2000}

command -v wrk >/dev/null || { echo "missing: wrk (apt-get install wrk)"; exit 1; }
. bench/programmas.sh
bouw "$BUILD" orvanta wachtrij_vul api_tokens http_bench_server

TMP=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

"$(programma "$BUILD" bench/wachtrij/wachtrij_vul)" "$TMP/data" >/dev/null
"$(programma "$BUILD" bench/api/api_tokens)" "$TMP/data" "$TOKENS" >"$TMP/tokens"
echo "database of 100,000 tickets and $TOKENS tokens made"

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$(programma "$BUILD" orvanta)" -data "$TMP/data" -port "$PORT" >"$TMP/orvanta.log" 2>&1 &
PIDS+=("$!")
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/api/health" >/dev/null && break; sleep 0.1; done

"$(programma "$BUILD" bench/http/http_bench_server)" serve 1 16 >"$TMP/trivial.out" &
PIDS+=("$!")
for _ in $(seq 100); do grep -q '^port ' "$TMP/trivial.out" 2>/dev/null && break; sleep 0.1; done
TPORT=$(awk '/^port / {print $2}' "$TMP/trivial.out")

# Each request a random token (each may make 120 a minute) and its own client address (the
# data folder stands "behind a proxy"), so that neither limit shapes the figures.
cat >"$TMP/api.lua" <<LUA
local tokens = {}
for regel in io.lines("$TMP/tokens") do tokens[#tokens + 1] = regel end
request = function()
    wrk.headers["Authorization"] = "Bearer " .. tokens[math.random(#tokens)]
    wrk.headers["X-Forwarded-For"] = string.format("10.%d.%d.%d", math.random(0, 255), math.random(0, 255), math.random(1, 254))
    return wrk.format(nil, nil)
end
LUA

first=$(head -1 "$TMP/tokens")
status=$(curl -s -o "$TMP/antwoord.json" -w '%{http_code}' -H "Authorization: Bearer $first" \
    "http://127.0.0.1:$PORT/api/v1/tickets?limiet=100")
[ "$status" = 200 ] || { echo "the list answers $status"; cat "$TMP/antwoord.json"; exit 1; }
grep -q '"aantal":100,' "$TMP/antwoord.json" || { echo "the list does not hold 100 tickets"; exit 1; }

meet() {  # key label url [lua script]
    local extra=()
    [ -n "${4:-}" ] && extra=(-s "$4")
    wrk -t1 -c4 -d1s "${extra[@]}" "$3" >/dev/null
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 30s --latency "${extra[@]}" "$3" >"$TMP/wrk.out"
    awk -v naam="$2" '/^Requests\/sec:/ {rps=$2} /^ +99%/ {p99=$2} /Non-2xx/ {fout=$NF} END {
        printf "  %-36s %9.0f requests/s   p99 %-8s%s\n", naam, rps, p99, fout ? "  NON-2XX: " fout : ""
        print rps > "/dev/stderr" }' "$TMP/wrk.out" 2>"$TMP/$1.rps"
}

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION"
meet api "GET /api/v1/tickets?limiet=100" "http://127.0.0.1:$PORT/api/v1/tickets?limiet=100" "$TMP/api.lua"
meet trivial "trivial handler (HTTP layer)" "http://127.0.0.1:$TPORT/"
awk -v a="$(cat "$TMP/api.rps")" -v t="$(cat "$TMP/trivial.rps")" \
    'BEGIN { printf "  ratio api / trivial handler:          %9.3f\n", a / t }'
