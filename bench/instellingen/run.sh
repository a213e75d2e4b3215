#!/usr/bin/env bash
# Load test of the settings overview, which renders every section of every topic
# (hidden, for its search), with the queue page in the same run for comparison,
# through the real program and the whole request chain. Run by hand:
#   bench/instellingen/run.sh [build-folder] [tickets]   (default: build 10000)
# The data folder is bench/wachtrij's (tickets in two teams) with what a mid-sized
# desk shows on the settings pages added (instellingen_vul). Per page: requests/s,
# p50 and p99, and the CPU time of the desk per request.
#
# Environment: DURATION (10s), CONNECTIONS (4), THREADS (2); DESK_CPUS and WRK_CPUS
# pin the desk and wrk to cores (taskset lists); PROGRAMMAS as in bench/programmas.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
AANTAL=${2:-10000}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-4}
THREADS=${THREADS:-2}

command -v wrk >/dev/null || { echo "missing: wrk (apt-get install wrk)"; exit 1; }
. bench/programmas.sh
bouw "$BUILD" orvanta wachtrij_vul instellingen_vul
BIN_DESK=$(programma "$BUILD" orvanta)
BIN_WACHTRIJ=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN_VUL=$(programma "$BUILD" bench/instellingen/instellingen_vul)

TMP=$(mktemp -d)
PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

TIK=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$PID/stat"; }

meet() {
    local naam=$1 pad=$2 status voor na
    status=$(curl -s -o "$TMP/pagina.html" -w '%{http_code}' -H "Cookie: or_sessie=$SESSIE" "http://127.0.0.1:$PORT$pad")
    if [ "$status" != 200 ]; then
        printf '  %-36s answers %s, not measured\n' "$naam" "$status"
        return
    fi
    printf '  %-36s %d bytes\n' "$naam" "$(wc -c <"$TMP/pagina.html")"
    pin "${WRK_CPUS:-}" wrk -t1 -c4 -d1s -s "$TMP/laden.lua" "http://127.0.0.1:$PORT$pad" >/dev/null
    voor=$(cpu)
    pin "${WRK_CPUS:-}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 30s --latency -s "$TMP/laden.lua" \
        "http://127.0.0.1:$PORT$pad" >"$TMP/wrk.out"
    na=$(cpu)
    awk -v naam="$naam" -v c="$CONNECTIONS" -v ticks=$((na - voor)) -v tik="$TIK" '
        /^Requests\/sec:/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} / requests in / {n=$1}
        /Non-2xx/ {fout=$NF} END {
        ms = n > 0 ? ticks * 1000 / tik / n : 0
        printf "  %-36s c%-3d %7.0f req/s  p50 %-8s p99 %-8s CPU %6.2f ms/req%s\n", naam, c, rps, p50, p99, ms,
            fout ? "  NON-2XX: " fout : "" }' "$TMP/wrk.out"
}

"$BIN_WACHTRIJ" "$TMP/data" "$AANTAL" >/dev/null
SESSIE=$("$BIN_VUL" "$TMP/data" | awk '/^sessie / {print $2}')

PORT=$(vrijePoort)
startDesk "$BIN_DESK" "$TMP/data" "$PORT" "$TMP/orvanta.log" "${DESK_CPUS:-}"
laadScript "$TMP/laden.lua" "$SESSIE"

echo "$AANTAL tickets, 41 staff in 10 teams; wrk -t$THREADS -c$CONNECTIONS -d$DURATION, an administrator who is also" \
    "an agent; desk on cores ${DESK_CPUS:-any}, wrk on ${WRK_CPUS:-any}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
meet "settings overview (/instellingen)" "/instellingen"
meet "settings topic (/instellingen/gegevens)" "/instellingen/gegevens"
meet "queue page (/)" "/"
