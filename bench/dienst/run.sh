#!/usr/bin/env bash
# Start and stop of the desk on a large data folder, run by hand:
#   bench/dienst/run.sh [build-folder]      (default: build)
# Makes a data folder with 100,000 solved tickets (two replies each) whose solved-ticket
# index is still to be rebuilt, then prints: the time from start to the first answer of
# /api/health, whether the rebuild was still running then, and the time a stop takes
# while it runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target orvanta >/dev/null
PROG="$PWD/$BUILD/orvanta"
DATA=$(mktemp -d)
trap 'kill -9 "${PID:-0}" 2>/dev/null || true; rm -rf "$DATA"' EXIT
POORT=$((20000 + RANDOM % 20000))

start() {
    "$PROG" -data "$DATA" -port "$POORT" >/dev/null 2>&1 &
    PID=$!
}
klaar() {
    until curl -fs "http://127.0.0.1:$POORT/api/health" >/dev/null; do sleep 0.02; done
}

# A first start makes and seeds the database.
start
klaar
kill -TERM "$PID"
wait "$PID" || true

sqlite3 "$DATA/brennick.db" <<'SQL'
INSERT INTO tickets (nummer, soort, onderwerp, beschrijving, melder_naam, status)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
  SELECT 'B-' || i, 'storing', 'Printer ' || i, 'De printer van Piet ' || i || ' doet het niet.', 'Piet ' || i,
         'opgelost' FROM n;
INSERT INTO comments (ticket_id, auteur, tekst, intern)
  SELECT id, 'Agent', 'Is hij herstart?', 0 FROM tickets UNION ALL SELECT id, 'Agent', 'notitie', 1 FROM tickets;
INSERT OR IGNORE INTO ticket_tekst (ticket_id, tekst) SELECT id, 'oud' FROM tickets;
DELETE FROM settings WHERE key = 'ticket_index_versie';
SQL

begin=$(date +%s.%N)
start
klaar
gereed=$(date +%s.%N)
printf 'start tot gereed bij 100.000 opgeloste tickets: %.2f s\n' "$(echo "$gereed - $begin" | bc)"
sleep 1
if grep -q "AI-index opnieuw opgebouwd" "$DATA/app.log"; then
    echo "index was na 1 s al klaar"
else
    echo "index wordt op de achtergrond opgebouwd (nog bezig 1 s na gereed)"
fi
begin=$(date +%s.%N)
kill -TERM "$PID"
wait "$PID" || true
einde=$(date +%s.%N)
printf 'stop tijdens het opbouwen van de index: %.2f s\n' "$(echo "$einde - $begin" | bc)"
grep -q "AI-index opnieuw opgebouwd" "$DATA/app.log" && echo "let op: de index was toch al klaar" || true
