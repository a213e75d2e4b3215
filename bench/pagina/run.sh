#!/usr/bin/env bash
# Page-render benchmark, run by hand:
#   bench/pagina/run.sh [build-folder]      (default: build)
# Measures with wrk, in the same run and under the same load, the requests/s of
#   - the HTTP layer's trivial page (bench/http's server, "Hello, World!"),
#   - the desk's queue page with 300 tickets ("GET /wachtrij") through the whole
#     chain: session lookup, guards, security layer, error-page layer, render in the frame,
#   - the frame around a plain 300-row table ("GET /bench/tabel"), the same chain
#     without the queue's own work,
# and prints each with its ratio to the trivial page.
# Environment: DESK_CPUS and WRK_CPUS pin the servers and wrk to cores (taskset
# lists); PROGRAMMAS names a folder holding http_bench_server and
# pagina_bench_server to measure instead of the build.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=${CONNECTIONS:-32}
THREADS=${THREADS:-2}

command -v wrk >/dev/null || { echo "missing: wrk (apt package wrk)"; exit 1; }
. bench/programmas.sh
bouw "$BUILD" http_bench_server pagina_bench_server
BIN_HTTP=$(programma "$BUILD" bench/http/http_bench_server)
BIN_PAGINA=$(programma "$BUILD" bench/pagina/pagina_bench_server)
ulimit -n 8192

TMP=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

wait_for() {
    for _ in $(seq 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "timed out waiting for '$2' in $1"; cat "$1"; exit 1
}

# taskset runs the server in its own process, so that the pids below are the servers'.
taskset -c "${DESK_CPUS:-0-$(($(nproc) - 1))}" "$BIN_HTTP" serve 2 16 >"$TMP/http.out" &
PIDS+=("$!")
mkdir -p "$TMP/data"
taskset -c "${DESK_CPUS:-0-$(($(nproc) - 1))}" "$BIN_PAGINA" "$TMP/data" >"$TMP/pagina.out" 2>"$TMP/pagina.err" &
PIDS+=("$!")
wait_for "$TMP/http.out" '^port '
wait_for "$TMP/pagina.out" '^cookie '
HPORT=$(awk '/^port / {print $2}' "$TMP/http.out")
PPORT=$(awk '/^port / {print $2}' "$TMP/pagina.out")
COOKIE=$(awk '/^cookie / {print $2}' "$TMP/pagina.out")

for pad in /wachtrij /bench/tabel; do
    status=$(curl -s -o "$TMP/page.html" -w '%{http_code}' -H "Cookie: $COOKIE" "http://127.0.0.1:$PPORT$pad")
    rows=$(grep -o '<tr' "$TMP/page.html" | wc -l)
    echo "check $pad: status $status, $(wc -c <"$TMP/page.html") bytes, $rows table rows"
    [ "$status" = 200 ] || { echo "page $pad answers $status"; exit 1; }
done

# Every page request from an address of its own (see pagina_bench.cpp), with the session cookie.
cat >"$TMP/adres.lua" <<LUA
local n = 0
request = function()
    n = n + 1
    local adres = string.format("10.%d.%d.%d", math.random(0, 255), math.floor(n / 256) % 256, n % 256)
    return wrk.format(nil, nil, {["Cookie"] = "$COOKIE", ["X-Forwarded-For"] = adres})
end
LUA
# Requests/s; a run with answers other than 2xx/3xx (refusals, errors) stops the bench.
rate() {
    pin "${WRK_CPUS:-}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "$@" >"$TMP/wrk.out"
    if grep -q "Non-2xx" "$TMP/wrk.out"; then echo "bad answers:" >&2; cat "$TMP/wrk.out" >&2; exit 1; fi
    awk '/^Requests\/sec:/ {print $2}' "$TMP/wrk.out"
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

pin "${WRK_CPUS:-}" wrk -t1 -c8 -d1s "http://127.0.0.1:$HPORT/" >/dev/null
pin "${WRK_CPUS:-}" wrk -t1 -c8 -d1s -s "$TMP/adres.lua" "http://127.0.0.1:$PPORT/wachtrij" >/dev/null
: >"$TMP/triviaal"; : >"$TMP/wachtrij"; : >"$TMP/tabel"
for _ in $(seq "$ROUNDS"); do
    rate "http://127.0.0.1:$HPORT/" >>"$TMP/triviaal"
    rate -s "$TMP/adres.lua" "http://127.0.0.1:$PPORT/wachtrij" >>"$TMP/wachtrij"
    rate -s "$TMP/adres.lua" "http://127.0.0.1:$PPORT/bench/tabel" >>"$TMP/tabel"
done
T=$(median <"$TMP/triviaal")
W=$(median <"$TMP/wachtrij")
B=$(median <"$TMP/tabel")
echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, median of $ROUNDS alternating rounds, $(nproc) cores"
printf '  trivial handler (HTTP layer):      %10.0f requests/s   (rounds: %s)\n' "$T" "$(tr '\n' ' ' <"$TMP/triviaal")"
printf '  queue, 300 rows, whole chain:      %10.0f requests/s   (rounds: %s)\n' "$W" "$(tr '\n' ' ' <"$TMP/wachtrij")"
printf '  frame + 300-row table, same chain: %10.0f requests/s   (rounds: %s)\n' "$B" "$(tr '\n' ' ' <"$TMP/tabel")"
awk -v t="$T" -v w="$W" -v b="$B" 'BEGIN {
    printf "  ratio queue / trivial:             %10.3f\n", w / t
    printf "  ratio table / trivial:             %10.3f\n", b / t }'
