#!/usr/bin/env bash
# Runs browser test files, each against a desk of its own:
#
#   tests/browser/run.sh <orvanta> <browser_zaai> <file.test.js>...
#
# Per file: a fresh data folder, seeded from <area>.fixture.json beside the test
# file (none: only the desk's own start-up data), the real program on a port the
# kernel hands out, a wait for /api/health, then `node <file>` with
#   ORVANTA_URL    http://127.0.0.1:<port>
#   ORVANTA_DATA   the data folder
#   ORVANTA_SEED   the seeding result (ids and ticket numbers, see zaai.cpp)
#   ORVANTA_LOG    the program's output
#   CHROMIUM       the browser to drive
# (extra node flags from BROWSER_NODE_ARGS, e.g. --test-name-pattern=menu)
# and finally the program is stopped and the folder removed. The first file that
# fails ends the run with its status (77: skipped); the program's output is shown then.
set -uo pipefail
HIER=$(cd "$(dirname "$0")" && pwd)
BRON=$(cd "$HIER/../.." && pwd)
if [ $# -lt 3 ]; then
    echo "gebruik: $0 <orvanta> <browser_zaai> <bestand.test.js>..." >&2
    exit 2
fi
. "$HIER/programma.sh"
PROGRAMMA=$1
ZAAI=$2
shift 2

export CHROMIUM=${CHROMIUM:-$(command -v chromium || true)}
if [ -z "$CHROMIUM" ]; then
    echo "chromium ontbreekt (scripts/packages.d/browser.txt; scripts/deps.sh installeert het)" >&2
    exit 1
fi
export NODE_PATH="$BRON/node_modules${NODE_PATH:+:$NODE_PATH}"
if [ ! -d "$BRON/node_modules/playwright-core" ]; then
    echo "playwright-core ontbreekt: draai scripts/deps.sh (npm ci)" >&2
    exit 1
fi

MAP=""
PID=""
POORT=""
opruimen() {
    if [ -n "$PID" ]; then
        kill -TERM "$PID" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$PID" 2>/dev/null
        wait "$PID" 2>/dev/null
        PID=""
    fi
    if [ -n "$MAP" ]; then rm -rf "$MAP"; MAP=""; fi
}
trap opruimen EXIT
trap 'exit 130' INT TERM

eenBestand() {
    local bestand=$1
    local fixture=${bestand%.test.js}.fixture.json
    MAP=$(mktemp -d /tmp/orvanta-browser-XXXXXX)
    mkdir -p "$MAP/data"
    [ -f "$fixture" ] || fixture="$HIER/leeg.fixture.json"
    if ! "$ZAAI" "$MAP/data" "$fixture" "$MAP/zaai.json"; then
        echo "zaaien mislukt voor $fixture" >&2
        return 1
    fi
    if ! startProgramma "$PROGRAMMA" "$MAP/data" "$MAP/programma.log"; then
        return 1
    fi
    ORVANTA_URL="http://127.0.0.1:$POORT" ORVANTA_DATA="$MAP/data" ORVANTA_SEED="$MAP/zaai.json" \
        ORVANTA_LOG="$MAP/programma.log" node --test-reporter=spec ${BROWSER_NODE_ARGS:-} "$bestand"
    local status=$?
    if [ $status -ne 0 ] && [ $status -ne 77 ]; then
        echo "---- uitvoer van het programma ----" >&2
        tail -n 100 "$MAP/programma.log" >&2
    fi
    opruimen
    return $status
}

for bestand in "$@"; do
    bestand=$(cd "$(dirname "$bestand")" && pwd)/$(basename "$bestand")
    echo "== $(basename "$bestand")"
    eenBestand "$bestand"
    status=$?
    [ $status -eq 0 ] || exit $status
done
