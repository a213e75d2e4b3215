#!/usr/bin/env bash
# Load test of the queue, its two refreshing parts, search and the ticket page
# through the real program and the whole request chain (session, security layer,
# render), on databases of the given numbers of tickets (three comments each;
# the recent 400 open, the 2,600 before them resolved, the rest closed). Run by hand:
#   bench/wachtrij/run.sh [build-folder] [tickets ...]   (default: build 10000 100000)
# e.g. DESK_CPUS=6,7 WRK_CPUS=4,5 DESK_CPUS_64=2-7 WRK_CPUS_64=0,1 bench/wachtrij/run.sh
# Per page: requests/s, p50 and p99, and the CPU time of the desk per request
# (its utime+stime from /proc before and after the page's run, divided by the
# requests served). The queue page runs once more at 64 connections. With two or
# more sizes the search cost of the largest is put beside that of the smallest.
# Then the page-render benchmark of bench/pagina runs in the same run, and a
# table closes the run: each figure of the largest size beside its target.
#
# Read anew: the queue page, the list part and the dashboard part are also asked
# with one change of a ticket (its priority, through the API) before every page,
# so that nothing kept between requests serves them; their CPU per page (the
# desk's threads' run time from /proc/<pid>/task/*/schedstat just before and
# after the page, the change left out) and wall p50/p99 stand beside the kept
# figures: once with a fresh connection per page and once over connections kept
# open, as a browser and wrk keep them (the figure set against the target), and
# the same lone pages with no change before them ("lone, kept"). Then the queue page at 8 connections while one ticket changes every
# second. ANEW_PAGES (200) pages each, ANEW_PAUSE (0.3) seconds after each change
# before its page; OPEN_TICKETS makes the databases with that
# many open tickets, all in the agent's team (default: the 400 recent ones).
#
# Environment: DURATION (10s), CONNECTIONS (4), THREADS (2); DESK_CPUS and
# WRK_CPUS pin the desk and wrk to cores (taskset lists, e.g. 6,7 and 4,5);
# DESK_CPUS_64 and WRK_CPUS_64 do so for the 64-connection run only (default:
# the same cores as the other pages); PROGRAMMAS names a folder holding orvanta
# and wachtrij_vul (and bench/pagina's servers) to measure instead of the build
# (to put an older build beside a newer one).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
shift || true
AANTALLEN=("$@")
[ ${#AANTALLEN[@]} -gt 0 ] || AANTALLEN=(10000 100000)
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-4}
THREADS=${THREADS:-2}
ANEW_PAGES=${ANEW_PAGES:-200}
ANEW_PAUSE=${ANEW_PAUSE:-0.3}

command -v wrk >/dev/null || { echo "missing: wrk (apt-get install wrk)"; exit 1; }
. bench/programmas.sh
bouw "$BUILD" orvanta wachtrij_vul
BIN_DESK=$(programma "$BUILD" orvanta)
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)

TMP=$(mktemp -d)
PID=""
WIJZIGER=""
cleanup() {
    [ -n "$WIJZIGER" ] && kill "$WIJZIGER" 2>/dev/null || true
    [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

TIK=$(getconf CLK_TCK)
# utime + stime of the desk in clock ticks (fields 14 and 15; the name in field 2 has no spaces).
cpu() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
# The run time of all the desk's threads in ns (the first field of each thread's schedstat).
# A thread that ends between the listing and the reading is left out, not a failure.
cpuNs() { { cat /proc/"$PID"/task/*/schedstat 2>/dev/null || true; } | awk '{s += $1} END {printf "%.0f\n", s}'; }

# One change of the newest ticket: its priority steps 1, 2, 3 through the API, each
# change with the next of the filler's tokens (each has its own request window).
STAP=0
wijzig() {
    STAP=$((STAP + 1))
    local token=${TOKENS[$((STAP % ${#TOKENS[@]}))]}
    curl -s -o /dev/null -w '%{http_code}' -X PATCH -H "Authorization: Bearer $token" \
        -H "X-Forwarded-For: 10.9.$((RANDOM % 250)).$((RANDOM % 250 + 1))" -H 'Content-Type: application/json' \
        -d "{\"prioriteit\":$((STAP % 3 + 1))}" "http://127.0.0.1:$PORT/api/v1/tickets/$TICKET"
}

# vatSamen <lines> <name> <figures>: "status seconds cpu-ns" lines to p50, p99 and CPU per page.
vatSamen() {
    sort -k2 -g "$1" | awk -v naam="$2" -v uit="$3" '
        { n++; t[n] = $2 * 1000; cpu += $3; if ($1 != 200) fout++ } END {
        p50 = t[int((n + 1) / 2)]; p99 = t[int(n * 0.99 + 0.999)]; ms = cpu / n / 1e6
        print ms, p50, p99 > uit
        printf "  %-40s %5d pages     p50 %6.2fms p99 %6.2fms CPU %6.2f ms/req%s\n", naam, n, p50, p99, ms,
            fout ? "  NON-200: " fout : "" }'
}

# meetAnew <key> <name> <path>: ANEW_PAGES times a change, then the page; the CPU of the
# page alone and its wall time. Once with a fresh connection per page (curl), once over
# connections kept open as a browser keeps them (anew.py), as wrk's kept figures are.
meetAnew() {
    local sleutel=$1 naam=$2 pad=$3 i status voor na
    wijzig >"$TMP/status"  # not in a subshell: the step must count
    status=$(cat "$TMP/status")
    if [ "$status" != 200 ]; then
        printf '  %-40s the change answers %s, not measured\n' "$naam" "$status"
        return
    fi
    : >"$TMP/anew.$sleutel"
    for ((i = 0; i < ANEW_PAGES; i++)); do
        wijzig >/dev/null
        # The work a change sets off behind its answer (notices, the event stream) is
        # the change's, not the page's: it is over well within this pause.
        sleep "$ANEW_PAUSE"
        voor=$(cpuNs)
        status=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -H "Cookie: or_sessie=$SESSIE" \
            -H "X-Forwarded-For: 10.8.$((RANDOM % 250)).$((RANDOM % 250 + 1))" "http://127.0.0.1:$PORT$pad")
        na=$(cpuNs)
        echo "$status $((na - voor))" >>"$TMP/anew.$sleutel"
    done
    vatSamen "$TMP/anew.$sleutel" "$naam, new connection" "$TMP/cijfers.$AANTAL.anewnieuw.$sleutel"
    python3 bench/wachtrij/anew.py "$PORT" "$PID" "$SESSIE" "$TICKET" "$pad" "$ANEW_PAGES" "$ANEW_PAUSE" \
        "${TOKENS[@]}" >"$TMP/anewk.$sleutel"
    vatSamen "$TMP/anewk.$sleutel" "$naam, kept connection" "$TMP/cijfers.$AANTAL.anew.$sleutel"
    # The same lone pages with nothing changed: what a page asked on its own costs
    # (woken threads, cold caches) beside what the change adds.
    python3 bench/wachtrij/anew.py "$PORT" "$PID" "$SESSIE" - "$pad" "$ANEW_PAGES" "$ANEW_PAUSE" \
        >"$TMP/alleen.$sleutel"
    vatSamen "$TMP/alleen.$sleutel" "$naam, kept connection, no change" "$TMP/cijfers.$AANTAL.alleen.$sleutel"
}

meet() {
    local sleutel=$1 naam=$2 pad=$3 verbindingen=${4:-$CONNECTIONS} wrk_cpus=${5:-${WRK_CPUS:-}}
    local status voor na
    status=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: or_sessie=$SESSIE" "http://127.0.0.1:$PORT$pad")
    if [ "$status" != 200 ]; then
        printf '  %-40s answers %s, not measured\n' "$naam" "$status"
        return
    fi
    pin "${WRK_CPUS:-}" wrk -t1 -c4 -d1s -s "$TMP/laden.lua" "http://127.0.0.1:$PORT$pad" >/dev/null
    voor=$(cpu)
    pin "$wrk_cpus" wrk -t"$THREADS" -c"$verbindingen" -d"$DURATION" --timeout 30s --latency -s "$TMP/laden.lua" \
        "http://127.0.0.1:$PORT$pad" >"$TMP/wrk.out"
    na=$(cpu)
    awk -v naam="$naam" -v c="$verbindingen" -v ticks=$((na - voor)) -v tik="$TIK" -v uit="$TMP/cpu.$sleutel" \
        -v cijfers="$TMP/cijfers.$AANTAL.$sleutel" '
        /^Requests\/sec:/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} / requests in / {n=$1}
        /Non-2xx/ {fout=$NF} END {
        ms = n > 0 ? ticks * 1000 / tik / n : 0
        print ms > uit
        print ms, p50, p99 > cijfers
        printf "  %-40s c%-3d %7.0f req/s  p50 %-8s p99 %-8s CPU %6.2f ms/req%s\n", naam, c, rps, p50, p99, ms,
            fout ? "  NON-2XX: " fout : "" }' "$TMP/wrk.out"
}

for AANTAL in "${AANTALLEN[@]}"; do
    rm -rf "$TMP/data"
    start=$(date +%s.%N)
    "$BIN_VUL" "$TMP/data" "$AANTAL" ${OPEN_TICKETS:+"$OPEN_TICKETS"} >"$TMP/vul.out"
    awk -v s="$start" -v e="$(date +%s.%N)" -v n="$AANTAL" \
        'BEGIN { printf "database of %d tickets made in %.1f s\n", n, e - s }'
    SESSIE=$(awk '/^sessie / {print $2}' "$TMP/vul.out")
    TICKET=$(awk '/^ticket / {print $2}' "$TMP/vul.out")
    mapfile -t TOKENS < <(awk '/^token / {print $2}' "$TMP/vul.out")

    PORT=$(vrijePoort)
    startDesk "$BIN_DESK" "$TMP/data" "$PORT" "$TMP/orvanta.log" "${DESK_CPUS:-}"
    laadScript "$TMP/laden.lua" "$SESSIE"

    echo "$AANTAL tickets; wrk -t$THREADS -c$CONNECTIONS -d$DURATION, an agent with the manager role (all teams)," \
        "desk on cores ${DESK_CPUS:-any}, wrk on ${WRK_CPUS:-any}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    meet pagina "queue page (/)" "/"
    # The 64 connections on cores of their own, when given: the desk moves (every thread) and back.
    [ -z "${DESK_CPUS_64:-}" ] || taskset -a -p -c "$DESK_CPUS_64" "$PID" >/dev/null
    echo "  (64 connections: desk on cores ${DESK_CPUS_64:-${DESK_CPUS:-any}}, wrk on ${WRK_CPUS_64:-${WRK_CPUS:-any}})"
    meet pagina64 "queue page (/), 64 connections" "/" 64 "${WRK_CPUS_64:-${WRK_CPUS:-}}"
    [ -z "${DESK_CPUS_64:-}" ] || taskset -a -p -c "${DESK_CPUS:-0-$(($(nproc) - 1))}" "$PID" >/dev/null
    meet lijst "queue list part (/wachtrij/deel)" "/wachtrij/deel"
    meet dashboard "dashboard part (/dashboard/deel)" "/dashboard/deel"
    meet zoek "search, list part (?zoek=printer)" "/wachtrij/deel?zoek=printer"
    meet zoekpagina "queue page, search (/?zoek=printer)" "/?zoek=printer"
    meet ticket "ticket page" "/tickets/$TICKET"
    cp "$TMP/cpu.zoek" "$TMP/zoek.$AANTAL" 2>/dev/null || true

    echo "  read anew: one change of a ticket before every page (one at a time)"
    meetAnew pagina "queue page (/)" "/"
    meetAnew lijst "queue list part (/wachtrij/deel)" "/wachtrij/deel"
    meetAnew dashboard "dashboard part (/dashboard/deel)" "/dashboard/deel"
    echo "  kept beside read anew, CPU per request:"
    for paar in "pagina:queue page" "lijst:list part" "dashboard:dashboard part"; do
        IFS=: read -r sleutel label <<<"$paar"
        printf '    %-20s kept %6s ms   lone, kept %6s ms   read anew %6s ms   (new connection each: %s ms)\n' "$label" \
            "$(awk '{printf "%.2f", $1}' "$TMP/cijfers.$AANTAL.$sleutel" 2>/dev/null)" \
            "$(awk '{printf "%.2f", $1}' "$TMP/cijfers.$AANTAL.alleen.$sleutel" 2>/dev/null)" \
            "$(awk '{printf "%.2f", $1}' "$TMP/cijfers.$AANTAL.anew.$sleutel" 2>/dev/null)" \
            "$(awk '{printf "%.2f", $1}' "$TMP/cijfers.$AANTAL.anewnieuw.$sleutel" 2>/dev/null)"
    done
    # One change a second while 8 connections read the queue page.
    (while sleep 1; do wijzig >/dev/null; done) &
    WIJZIGER=$!
    meet elkeseconde "queue page (/), a change every second" "/" 8
    kill "$WIJZIGER"; wait "$WIJZIGER" 2>/dev/null || true

    kill "$PID"; wait "$PID" 2>/dev/null || true; PID=""
done
if [ ${#AANTALLEN[@]} -ge 2 ]; then
    klein=${AANTALLEN[0]} groot=${AANTALLEN[${#AANTALLEN[@]}-1]}
    if [ -f "$TMP/zoek.$klein" ] && [ -f "$TMP/zoek.$groot" ]; then
        awk -v k="$(cat "$TMP/zoek.$klein")" -v g="$(cat "$TMP/zoek.$groot")" -v nk="$klein" -v ng="$groot" \
            'BEGIN { printf "search CPU per request at %d tickets / at %d tickets: %.2f\n", ng, nk, (k > 0 ? g / k : 0) }'
    fi
fi

VERHOUDING=""
if [ -x bench/pagina/run.sh ]; then
    echo "page-render benchmark (bench/pagina) in the same run:"
    bench/pagina/run.sh "$BUILD" | tee "$TMP/pagina.out"
    VERHOUDING=$(awk '/ratio queue \/ trivial:/ {print $NF}' "$TMP/pagina.out")
else
    echo "bench/pagina/run.sh is not there: no page-render figure in this run"
fi

# The figures of the largest size beside their targets.
groot=${AANTALLEN[${#AANTALLEN[@]}-1]}
klein=${AANTALLEN[0]}
echo "summary at $groot tickets (load average now $(cut -d' ' -f1-3 /proc/loadavg)):"
rij() {  # rij <label> <figure> <target text> <met: 1, 0 or empty>
    local oordeel=""
    [ "$4" = 1 ] && oordeel="met"
    [ "$4" = 0 ] && oordeel="NOT MET"
    printf '  %-44s %-14s %-14s %s\n' "$1" "$2" "$3" "$oordeel"
}
cpu_van() { awk '{printf "%.2f", $1}' "$TMP/cijfers.$1.$2" 2>/dev/null; }
onder() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "" && a + 0 <= b + 0) ? 1 : 0 }'; }
ms_van() {  # wrk's latency text (850.00us, 12.5ms, 1.20s) in ms
    awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[^m]s$/) v *= 1000; print v }'
}
for paar in "pagina:queue page, CPU per request:4" "lijst:list part, CPU per request:2" \
    "dashboard:dashboard part, CPU per request:2" "zoek:search for a common word, CPU per request:10"; do
    IFS=: read -r sleutel label doel <<<"$paar"
    waarde=$(cpu_van "$groot" "$sleutel")
    rij "$label" "${waarde:-?} ms" "<= $doel ms" "$(onder "$waarde" "$doel")"
done
if [ -f "$TMP/cijfers.$groot.pagina64" ]; then
    read -r _ p50 p99 <"$TMP/cijfers.$groot.pagina64"
    rij "queue page at 64 connections, p50" "$(ms_van "$p50") ms" "" ""
    rij "queue page at 64 connections, p99" "$(ms_van "$p99") ms" "< 50 ms" \
        "$(awk -v a="$(ms_van "$p99")" 'BEGIN { print (a + 0 < 50) ? 1 : 0 }')"
fi
anew_van() { awk '{printf "%.2f", $1}' "$TMP/cijfers.$1.anew.$2" 2>/dev/null; }
waarde=$(anew_van "$groot" pagina)
rij "queue page read anew, CPU per request" "${waarde:-?} ms" "<= 3 ms" "$(onder "$waarde" 3)"
if [ -f "$TMP/cijfers.$groot.elkeseconde" ]; then
    read -r _ p50 p99 <"$TMP/cijfers.$groot.elkeseconde"
    rij "queue page, 8 conn., a change a second, p99" "$(ms_van "$p99") ms" "< 50 ms" \
        "$(awk -v a="$(ms_van "$p99")" 'BEGIN { print (a + 0 < 50) ? 1 : 0 }')"
fi
if [ "$klein" != "$groot" ]; then
    k=$(cpu_van "$klein" zoek) g=$(cpu_van "$groot" zoek)
    f=$(awk -v k="$k" -v g="$g" 'BEGIN { if (k > 0) printf "%.2f", g / k }')
    rij "search CPU, $groot / $klein tickets" "${f:-?}" "<= 1.3" "$(onder "$f" 1.3)"
fi
[ -z "$VERHOUDING" ] || rij "bench/pagina, queue / trivial (requests/s)" "$VERHOUDING" "" ""
