#!/usr/bin/env bash
# A large desk after ten years, beside a smaller one, through the real program: run by hand
#   bench/tienjaar/run.sh [build-folder] [tickets ...]   (default: build 100000 1000000)
# Each size is filled once by bench/wachtrij's filler with --tien-jaar (dates over ten
# years, 30 % open in three teams, one caller per 50 tickets, comments, history, file rows,
# the solved-ticket index, "printer" in a third). Per size and per program the desk starts on a fresh copy of the
# fill and the run prints:
#   - start-up to ready (the first answer of /api/health), and when the reports' copy of the
#     tickets, read after ready, is there (the figures below wait for it);
#   - CPU of the desk per request, kept (wrk, DURATION) for the queue page, the
#     dashboard part, a search for the common word and a ticket page; the queue page
#     and the dashboard part read anew after a change of a ticket (ANEW_PAGES each);
#   - the report page and its CSV for the last year and for all years (REPORTS each),
#     read anew after a change of a ticket and kept (read again with nothing changed);
#   - the desk's resident memory: its peak over the whole run (VmHWM) and, after
#     STEADY seconds without requests at the end, its steady size (VmRSS);
#   - start-up to ready once more with the solved-ticket index due for its rebuild, and
#     when that rebuild (which runs after ready) ends, with the peak memory;
# then, with the build's programs only: a plain and an encrypted backup (bench/backup,
# with its peak memory) and the check a restore makes, ARCHIVE (10000) tickets moved by
# the archive run (bench/archief: tickets/s, and the queue list and search before and
# after) and the first start of the desk after it.
# Environment: VOOR names a folder holding an older orvanta to measure beside the build's
# in the same run (before and after); DATA keeps the fills between runs (default: a
# temporary folder); DESK_CPUS and WRK_CPUS pin the desk and wrk (taskset lists);
# DURATION (5s), ANEW_PAGES (50), REPORTS (3), STEADY (20), REBUILD_WAIT (300 seconds at most),
# COPY_WAIT (60 seconds at most); ALLEEN_PAGINAS=1 stops after the kept pages and the
# callers, agents and API lists (no reports read anew, rebuild, backups or archive).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
shift || true
AANTALLEN=("$@")
[ ${#AANTALLEN[@]} -gt 0 ] || AANTALLEN=(100000 1000000)
DURATION=${DURATION:-5s}
ANEW_PAGES=${ANEW_PAGES:-50}
REPORTS=${REPORTS:-3}
STEADY=${STEADY:-20}
REBUILD_WAIT=${REBUILD_WAIT:-300}
COPY_WAIT=${COPY_WAIT:-60}
ARCHIVE=${ARCHIVE:-10000}

command -v wrk >/dev/null || { echo "missing: wrk (apt-get install wrk)"; exit 1; }
command -v sqlite3 >/dev/null || { echo "missing: sqlite3"; exit 1; }
. bench/programmas.sh
bouw "$BUILD" orvanta wachtrij_vul backup_bench archief_bench
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN_BACKUP=$(programma "$BUILD" bench/backup/backup_bench)
BIN_ARCHIEF=$(programma "$BUILD" bench/archief/archief_bench)
PROGRAMMAS_LIJST=("na:$(programma "$BUILD" orvanta)")
[ -z "${VOOR:-}" ] || PROGRAMMAS_LIJST=("voor:$VOOR/orvanta" "${PROGRAMMAS_LIJST[@]}")

TMP=$(mktemp -d)
DATA=${DATA:-$TMP/fills}
PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

TIK=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
geheugen() { awk -v k="$1:" '$1 == k {printf "%.0f", $2 / 1024}' "/proc/$PID/status"; }

# start <program> <data>: starts the desk (PID, PORT) and sets KLAAR to the seconds to its first health answer.
start() {
    local begin
    PORT=$(vrijePoort)
    LOGBEGIN=$(stat -c %s "$2/app.log" 2>/dev/null || echo 0)
    begin=$(date +%s.%N)
    if [ -n "${DESK_CPUS:-}" ]; then
        taskset -c "$DESK_CPUS" "$1" -data "$2" -port "$PORT" >"$TMP/orvanta.log" 2>&1 &
    else
        "$1" -data "$2" -port "$PORT" >"$TMP/orvanta.log" 2>&1 &
    fi
    PID=$!
    until curl -sf "http://127.0.0.1:$PORT/api/health" >/dev/null; do
        kill -0 "$PID" 2>/dev/null || { echo "the desk stopped:"; tail "$TMP/orvanta.log"; exit 1; }
        sleep 0.02
    done
    KLAAR=$(awk -v s="$begin" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
}
stopDesk() {
    kill "$PID"; wait "$PID" 2>/dev/null || true; PID=""
}

# kept <name> <path>: CPU per request over DURATION of wrk at 4 connections.
kept() {
    local status voor na
    status=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: or_sessie=$SESSIE" "http://127.0.0.1:$PORT$2")
    [ "$status" = 200 ] || { printf '    %-34s answers %s, not measured\n' "$1" "$status"; return; }
    pin "${WRK_CPUS:-}" wrk -t1 -c4 -d1s -s "$TMP/laden.lua" "http://127.0.0.1:$PORT$2" >/dev/null
    voor=$(cpu)
    pin "${WRK_CPUS:-}" wrk -t2 -c4 -d"$DURATION" --timeout 30s --latency -s "$TMP/laden.lua" \
        "http://127.0.0.1:$PORT$2" >"$TMP/wrk.out"
    na=$(cpu)
    awk -v naam="$1" -v ticks=$((na - voor)) -v tik="$TIK" '
        /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} / requests in / {n=$1} /Non-2xx/ {fout=$NF} END {
        printf "    %-34s CPU %7.2f ms/req   p50 %-8s p99 %-8s%s\n", naam, n ? ticks * 1000 / tik / n : 0, p50, p99,
            fout ? "  NON-2XX: " fout : "" }' "$TMP/wrk.out"
}

# inLog <text>: whether the desk logged the text since its last start (to its log file in the
# data folder, or to standard error before that file was open).
inLog() {
    { tail -c +$((LOGBEGIN + 1)) "$TMP/run/app.log" 2>/dev/null; cat "$TMP/orvanta.log"; } | grep "$1" >/dev/null
}

# wachtOpKopie: the desk reads the reports' copy of the tickets after ready, which costs
# seconds of CPU on a large desk; the figures after it wait for it (COPY_WAIT seconds at most,
# for a program that has no such copy).
wachtOpKopie() {
    local begin
    begin=$(date +%s.%N)
    until inLog "tickets voor de rapporten gelezen" ||
        awk -v s="$begin" -v e="$(date +%s.%N)" -v m="$COPY_WAIT" 'BEGIN { exit !(e - s > m) }'; do
        sleep 0.1
    done
    if inLog "tickets voor de rapporten gelezen"; then
        printf '    %-34s %s s after ready\n' "reports' copy read" \
            "$(awk -v s="$begin" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')"
    else
        printf '    %-34s none within %s s\n' "reports' copy read" "$COPY_WAIT"
    fi
}

# api <name> <path>: CPU per request of API_REQUESTS (40) requests one after another, each
# token in turn: an API token may make 120 requests a minute, which wrk would pass at once.
api() {
    local status voor na i n=${API_REQUESTS:-40} fout=0
    status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer ${TOKENS[0]}" "http://127.0.0.1:$PORT$2")
    [ "$status" = 200 ] || { printf '    %-34s answers %s, not measured\n' "$1" "$status"; return; }
    voor=$(cpu)
    for ((i = 0; i < n; i++)); do
        status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer ${TOKENS[i % ${#TOKENS[@]}]}" \
            -H "X-Forwarded-For: 10.9.$((i / 250)).$((i % 250 + 1))" "http://127.0.0.1:$PORT$2")
        [ "$status" = 200 ] || fout=$((fout + 1))
    done
    na=$(cpu)
    awk -v naam="$1" -v ticks=$((na - voor)) -v tik="$TIK" -v n="$n" -v fout="$fout" 'BEGIN {
        printf "    %-34s CPU %7.2f ms/req   (%d requests)%s\n", naam, ticks * 1000 / tik / n, n,
            fout ? "  NON-200: " fout : "" }'
}

# The pages and API lists whose cost followed the callers or all tickets, and the desk's
# peak memory while six of the heaviest are asked at once, each six times.
paginas() {
    kept "callers page (/gebruikers)" "/gebruikers"
    kept "callers page, a search" "/gebruikers?zoek=melder+12"
    kept "callers page, the last page" "/gebruikers?pagina=1000000"
    kept "agents page (/agents)" "/agents"
    api "API list, default filter" "/api/v1/tickets"
    api "API list, team=1" "/api/v1/tickets?team=1"
    api "API list, status=nieuw&limiet=10" "/api/v1/tickets?status=nieuw&limiet=10"
    api "API list, zoek=printer" "/api/v1/tickets?zoek=printer"
    echo 5 >"/proc/$PID/clear_refs"  # the peak below is that of these requests
    local basis="http://127.0.0.1:$PORT" s="Cookie: or_sessie=$SESSIE" a="Authorization: Bearer ${TOKENS[0]}"
    local k vragen
    for k in 1 2 3 4 5 6; do
        vragen=()
        curl -s -o /dev/null -H "$s" "$basis/gebruikers" & vragen+=($!)
        curl -s -o /dev/null -H "$s" "$basis/gebruikers?zoek=melder" & vragen+=($!)
        curl -s -o /dev/null -H "$s" "$basis/agents" & vragen+=($!)
        curl -s -o /dev/null -H "$a" -H "X-Forwarded-For: 10.8.0.$k" "$basis/api/v1/tickets?limiet=500" & vragen+=($!)
        curl -s -o /dev/null -H "$a" -H "X-Forwarded-For: 10.8.1.$k" "$basis/api/v1/tickets?zoek=printer&limiet=500" &
        vragen+=($!)
        curl -s -o /dev/null -H "$s" "$basis/rapportage?van=$ALLES_VAN&tot=$JAAR_TOT" & vragen+=($!)
        wait "${vragen[@]}"  # the requests only: the desk runs in the background too
    done
    printf '    %-34s peak %s MB\n' "six heavy requests at once" "$(geheugen VmHWM)"
}

# alleen <name> <path> <pages> <ticket or ->: pages one at a time on a kept connection, each
# after a change of the ticket (or none with "-"); the desk's CPU per page and wall p50.
alleen() {
    python3 bench/wachtrij/anew.py "$PORT" "$PID" "$SESSIE" "$4" "$2" "$3" "${5:-0.3}" "${TOKENS[@]}" >"$TMP/alleen"
    sort -k2 -g "$TMP/alleen" | awk -v naam="$1" '{ n++; t[n] = $2 * 1000; cpu += $3; if ($1 != 200) fout++ } END {
        printf "    %-34s CPU %7.2f ms/req   p50 %.2fms   (%d pages)%s\n", naam, cpu / n / 1e6, t[int((n + 1) / 2)], n,
            fout ? "  NON-200: " fout : "" }'
}

# rapport <name> <path>: a report read anew after a change of the ticket (REPORTS pages),
# then, once read, kept: read again with nothing changed (REPORTS pages).
rapport() {
    alleen "$1, read anew" "$2" "$REPORTS" "$TICKET" 0
    alleen "$1, kept" "$2" "$REPORTS" - 0
}

JAAR_VAN=$(date -u -d '1 year ago' +%Y-%m-%d)
JAAR_TOT=$(date -u +%Y-%m-%d)
ALLES_VAN=$(date -u -d '11 years ago' +%Y-%m-%d)

for AANTAL in "${AANTALLEN[@]}"; do
    VUL="$DATA/$AANTAL"
    if [ ! -f "$VUL/vul.out" ]; then
        rm -rf "$VUL"
        mkdir -p "$DATA"
        begin=$(date +%s)
        "$BIN_VUL" --tien-jaar "$VUL" "$AANTAL" >"$TMP/vul.out"
        sqlite3 "$VUL/brennick.db" 'PRAGMA wal_checkpoint(TRUNCATE)' >/dev/null
        mv "$TMP/vul.out" "$VUL/vul.out"
        echo "$AANTAL tickets filled in $(($(date +%s) - begin)) s"
    fi
    SESSIE=$(awk '/^sessie / {print $2}' "$VUL/vul.out")
    TICKET=$(awk '/^ticket / {print $2}' "$VUL/vul.out")
    mapfile -t TOKENS < <(awk '/^token / {print $2}' "$VUL/vul.out")
    laadScript "$TMP/laden.lua" "$SESSIE"
    echo "== $AANTAL tickets, database $(du -m "$VUL/brennick.db" | cut -f1) MB;" \
        "desk on cores ${DESK_CPUS:-any}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for paar in "${PROGRAMMAS_LIJST[@]}"; do
        naam=${paar%%:*} programma=${paar#*:}
        echo "  -- $naam ($programma)"
        rm -rf "$TMP/run"
        cp -r "$VUL" "$TMP/run"
        sync
        start "$programma" "$TMP/run"
        printf '    %-34s %s s\n' "start-up to ready" "$KLAAR"
        wachtOpKopie
        kept "queue page (/)" "/"
        kept "dashboard part (/dashboard/deel)" "/dashboard/deel"
        kept "search (/wachtrij/deel?zoek=printer)" "/wachtrij/deel?zoek=printer"
        kept "ticket page" "/tickets/$TICKET"
        paginas
        if [ -n "${ALLEEN_PAGINAS:-}" ]; then stopDesk; continue; fi
        alleen "queue page read anew" "/" "$ANEW_PAGES" "$TICKET"
        alleen "dashboard part read anew" "/dashboard/deel" "$ANEW_PAGES" "$TICKET"
        rapport "report page, last year" "/rapportage?van=$JAAR_VAN&tot=$JAAR_TOT"
        rapport "report page, all years" "/rapportage?van=$ALLES_VAN&tot=$JAAR_TOT"
        rapport "report CSV, last year" "/rapportage/export.csv?van=$JAAR_VAN&tot=$JAAR_TOT"
        rapport "report CSV, all years" "/rapportage/export.csv?van=$ALLES_VAN&tot=$JAAR_TOT"
        sleep "$STEADY"
        printf '    %-34s peak %s MB, steady %s MB\n' "resident memory" "$(geheugen VmHWM)" "$(geheugen VmRSS)"
        stopDesk

        # Once more with the solved-ticket index due for its rebuild, which runs after ready.
        sqlite3 "$TMP/run/brennick.db" "DELETE FROM settings WHERE key = 'ticket_index_versie'"
        start "$programma" "$TMP/run"
        begin=$(date +%s)
        printf '    %-34s %s s\n' "start-up to ready, rebuild due" "$KLAAR"
        until inLog "AI-index opnieuw opgebouwd" || (($(date +%s) - begin > REBUILD_WAIT)); do
            sleep 1
        done
        if inLog "AI-index opnieuw opgebouwd"; then
            printf '    %-34s ended %d s after ready, peak %s MB\n' "index rebuild" $(($(date +%s) - begin)) \
                "$(geheugen VmHWM)"
        else
            printf '    %-34s still running %d s after ready, peak %s MB so far\n' "index rebuild" \
                $(($(date +%s) - begin)) "$(geheugen VmHWM)"
        fi
        stopDesk
    done

    [ -z "${ALLEEN_PAGINAS:-}" ] || continue
    # The backups and the archive with the build's programs, on one more copy.
    rm -rf "$TMP/run" "$TMP/backups"
    cp -r "$VUL" "$TMP/run"
    for wachtwoord in "" bench-wachtwoord; do
        /usr/bin/time -f "%M" -o "$TMP/piek" "$BIN_BACKUP" "$TMP/run" "$TMP/backups" $wachtwoord >"$TMP/backup.out"
        sed 's/^/    /' "$TMP/backup.out"
        printf '    %-34s %.0f MB\n' "peak memory of that backup" "$(awk '{print $1 / 1024}' "$TMP/piek")"
        rm -rf "$TMP/backups"
    done
    "$BIN_ARCHIEF" "$TMP/run" "$ARCHIVE" | sed 's/^/    /'
    start "$(programma "$BUILD" orvanta)" "$TMP/run"
    printf '    %-34s %s s\n' "first start after the archive run" "$KLAAR"
    stopDesk
done
