#!/usr/bin/env bash
# The mail intake against real dovecot, run by hand as root:
#   bench/mail/run.sh [build-folder]                  (default: build)
#   bench/mail/run.sh --instructions [build-folder]
#   bench/mail/run.sh --fill-on-desk [--instructions] [build-folder]
# Starts the mail servers of tests/mailpeers, lays 1,000 mails with a small
# attachment each into three mailboxes, and prints mails/s of our IMAP reader's
# bare fetch (one mailbox) and of the intake making them into tickets in an
# empty desk and in one pre-filled with 100,000 tickets (the other two), the
# desk's processor time per mail, and the ratio of the two intakes.
# With --instructions each desk size runs on its own under callgrind, counting
# only the intake's passes: instructions per mail do not change with the load
# of the machine, so the two sizes compare on a busy machine too. It takes
# about ten minutes. MAIL_BENCH_SIZES lists the desk sizes to count (default
# "0 100000"); each is put beside the first. PROGRAMMAS names a folder holding
# a mail_bench to measure instead of the build (see bench/programmas.sh).
# With --fill-on-desk the desk that wrote the pre-fill, in one large transaction,
# takes the mail in itself, as a running desk does after a large import;
# otherwise a desk started on the filled database does.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = "--fill-on-desk" ]; then
    export MAIL_BENCH_FILL_ON_DESK=1
    shift
fi
TELLEN=0
if [ "${1:-}" = "--instructions" ]; then
    TELLEN=1
    shift
fi
BUILD=${1:-build}
. bench/programmas.sh
bouw "$BUILD" mail_bench
BIN=$(programma "$BUILD" bench/mail/mail_bench)
if [ "$TELLEN" = 0 ]; then
    exec tests/mailpeers/run.sh "$BIN"
fi
command -v valgrind >/dev/null || { echo "valgrind ontbreekt"; exit 2; }
uit=$(mktemp -d)
trap 'rm -rf "$uit"' EXIT
declare -A perMail
read -r -a GROOTTES <<<"${MAIL_BENCH_SIZES:-0 100000}"
for tickets in "${GROOTTES[@]}"; do
    MAIL_BENCH_DESK=$tickets tests/mailpeers/run.sh valgrind --tool=callgrind --toggle-collect='orvanta::mail::Ronde*' \
        --callgrind-out-file="$uit/desk-$tickets" "$BIN" >"$uit/log-$tickets" 2>&1 ||
        { cat "$uit/log-$tickets"; exit 1; }
    totaal=$(callgrind_annotate "$uit/desk-$tickets" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    perMail[$tickets]=$((totaal / 1000))
    echo "intake, desk of $tickets tickets: ${perMail[$tickets]} instructions per mail"
done
eerste=${GROOTTES[0]}
for tickets in "${GROOTTES[@]:1}"; do
    awk -v a="${perMail[$tickets]}" -v b="${perMail[$eerste]}" -v n="$tickets" -v e="$eerste" \
        'BEGIN { printf "ratio %d / %d tickets: %.2f\n", n, e, a / b }'
done
