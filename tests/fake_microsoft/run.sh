#!/usr/bin/env bash
# run.sh <fake_microsoft> <test program> [arguments...]
#
# Starts the fake of Microsoft's services on 127.0.0.1 with a free port, hands
# its address to the test program in ORVANTA_FAKE_MICROSOFT, and stops the fake
# when the test program ends (with the test program's exit status).
set -euo pipefail

FAKE=$1
shift
D=$(mktemp -d)
trap 'kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; rm -rf "$D"' EXIT

"$FAKE" >"$D/adres" 2>"$D/log" &
PID=$!
for _ in $(seq 1 100); do
    [ -s "$D/adres" ] && break
    kill -0 "$PID" 2>/dev/null || { cat "$D/log" >&2; echo "fake_microsoft did not start" >&2; exit 1; }
    sleep 0.05
done
ADRES=$(head -n 1 "$D/adres")
[ -n "$ADRES" ] || { echo "fake_microsoft printed no address" >&2; exit 1; }

export ORVANTA_FAKE_MICROSOFT=$ADRES
"$@"
