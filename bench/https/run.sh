#!/usr/bin/env bash
# Load test of the HTTPS listener against the plain one and against nginx with
# the same certificate (P-256, as the desk's own authority issues), run by hand:
#   bench/https/run.sh [build-folder]      (default: build)
# Prints requests/s over kept-alive connections (plain, TLS, nginx TLS) and new
# TLS handshakes/s (every request on a new connection), with the ratios.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/programmas.sh
BUILD=${1:-build}
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-2}

for tool in wrk nginx openssl; do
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

wait_for() {
    for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "timed out waiting for '$2' in $1"; cat "$1"; exit 1
}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$TMP/key.pem" -out "$TMP/cert.pem" 2>/dev/null

"$BIN" serve 2 16 "$TMP/cert.pem" "$TMP/key.pem" >"$TMP/server.out" &
PIDS+=("$!")
wait_for "$TMP/server.out" '^tlsport '
PORT=$(awk '/^port / {print $2}' "$TMP/server.out")
TLSPORT=$(awk '/^tlsport / {print $2}' "$TMP/server.out")

NPORT=$("$BIN" freeport)
startNginx "$TMP/nginx" "$NPORT" ssl "$TMP/cert.pem" "$TMP/key.pem"
PIDS+=("$NGINX_PID")

# wrk resumes no TLS sessions; "Connection: close" makes every request a new connection.
rate() { wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "$@" | awk '/^Requests\/sec:/ {print $2}'; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

OURS_PLAIN="http://127.0.0.1:$PORT/"
OURS_TLS="https://127.0.0.1:$TLSPORT/"
NGINX_TLS="https://127.0.0.1:$NPORT/index.html"
for url in "$OURS_PLAIN" "$OURS_TLS" "$NGINX_TLS"; do wrk -t1 -c8 -d1s "$url" >/dev/null; done
for f in plain tls nginx tlsnew nginxnew; do : >"$TMP/r_$f"; done
# Alternating rounds, so that all meet the same machine load; the median round counts.
for _ in $(seq "$ROUNDS"); do
    rate "$OURS_PLAIN" >>"$TMP/r_plain"
    rate "$OURS_TLS" >>"$TMP/r_tls"
    rate "$NGINX_TLS" >>"$TMP/r_nginx"
    rate -H "Connection: close" "$OURS_TLS" >>"$TMP/r_tlsnew"
    rate -H "Connection: close" "$NGINX_TLS" >>"$TMP/r_nginxnew"
done
row() { printf '  %-28s %10.0f /s   (rounds: %s)\n' "$1" "$(median <"$TMP/r_$2")" "$(tr "\n" " " <"$TMP/r_$2")"; }
ratio() { awk -v a="$(median <"$TMP/r_$2")" -v b="$(median <"$TMP/r_$3")" -v t="$1" 'BEGIN { printf "  %-28s %10.2f\n", t, a / b }'; }
echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, trivial page, median of $ROUNDS alternating rounds"
row "orvanta plain, kept alive" plain
row "orvanta TLS, kept alive" tls
row "nginx TLS (1 wkr), kept alive" nginx
row "orvanta new handshakes" tlsnew
row "nginx new handshakes" nginxnew
ratio "TLS / plain (orvanta)" tls plain
ratio "TLS orvanta / nginx" tls nginx
ratio "handshakes orvanta / nginx" tlsnew nginxnew
