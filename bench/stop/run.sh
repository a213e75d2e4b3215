#!/usr/bin/env bash
# Stop times under each hang (see stop_bench.cpp): the workers' stops in one process, then
# the whole program's SIGTERM while its notification pass mails twenty agents through a
# mail server that accepts and never greets. Run by hand:
#   bench/stop/run.sh [build-folder] [runs]     (default: build 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-5}
. bench/programmas.sh
bouw "$BUILD" orvanta stop_bench
BIN_DESK=$(programma "$BUILD" orvanta)
BIN_BENCH=$(programma "$BUILD" bench/stop/stop_bench)

TMP=$(mktemp -d)
PID=""
SMTP=""
cleanup() {
    [ -n "$PID" ] && kill -9 "$PID" 2>/dev/null || true
    [ -n "$SMTP" ] && kill "$SMTP" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN_BENCH" "$RUNS" 2>/dev/null

# The silent mail server: accepts, writes a line per connection, never answers.
python3 -u -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(256)
print(s.getsockname()[1], flush=True)
open_ = []
while True:
    c, _ = s.accept(); open_.append(c)
    with open(sys.argv[1], "a") as f: f.write("x\n")
' "$TMP/aangenomen" >"$TMP/smtp.poort" &
SMTP=$!
for _ in $(seq 50); do [ -s "$TMP/smtp.poort" ] && break; sleep 0.1; done
SMTP_POORT=$(cat "$TMP/smtp.poort")

tijden=()
for run in $(seq "$RUNS"); do
    rm -rf "$TMP/data" "$TMP/aangenomen"
    "$BIN_BENCH" voorbereid "$TMP/data" "$SMTP_POORT"
    startDesk "$BIN_DESK" "$TMP/data" "$(vrijePoort)" "$TMP/orvanta.log"
    for _ in $(seq 600); do [ -s "$TMP/aangenomen" ] && break; sleep 0.1; done
    [ -s "$TMP/aangenomen" ] || { echo "the desk never reached the mail server"; exit 1; }
    begin=$(date +%s%N)
    kill -TERM "$PID"
    wait "$PID" || true
    PID=""
    tijden+=($(( ($(date +%s%N) - begin) / 1000000 )))
done
printf '%s\n' "${tijden[@]}" | sort -n | awk -v n="$RUNS" '{t[NR]=$1} END {printf "%-46s SIGTERM: median %8d ms  max %8d ms  (%d runs)\n", "program, notification pass, SMTP silent", t[int((NR+1)/2)], t[NR], n}'
