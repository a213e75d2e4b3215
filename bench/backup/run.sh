#!/usr/bin/env bash
# An encrypted backup of the queue benchmark's database of 100,000 tickets (bench/wachtrij's
# filler) with 1 GB of attachments (1,024 files of 1 MiB of random bytes, in 64 ticket
# folders), timed with its peak memory (/usr/bin/time -v), beside `cp` of the same files
# in the same run, once as it is and once with the copies flushed to disk as the backup
# flushes its archive. The plain backup runs too, for comparison. Run by hand, on a
# machine that is otherwise quiet:
#   bench/backup/run.sh [build-folder] [MiB of attachments]   (default: build 1024)
# PROGRAMMAS names a folder holding wachtrij_vul and backup_bench to measure instead of
# the build (see bench/programmas.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
MIB=${2:-1024}
. bench/programmas.sh
bouw "$BUILD" wachtrij_vul backup_bench
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN_BACKUP=$(programma "$BUILD" bench/backup/backup_bench)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
DATA=$TMP/data
"$BIN_VUL" "$DATA" 100000 >/dev/null
for ((i = 0; i < MIB; i++)); do
    map="$DATA/uploads/$((i % 64))"
    mkdir -p "$map"
    head -c 1048576 /dev/urandom >"$map/bijlage-$i.bin"
done
echo "database $(du -m "$DATA/brennick.db" | cut -f1) MB, attachments $(du -sm "$DATA/uploads" | cut -f1) MB"
sync

# piek <label> command...: runs the command and prints its wall time and peak memory.
piek() {
    local label=$1
    shift
    /usr/bin/time -v "$@" 2>"$TMP/time" >"$TMP/uit" || { cat "$TMP/time" "$TMP/uit"; exit 1; }
    cat "$TMP/uit"
    awk -v l="$label" -F': ' '/Elapsed \(wall clock\)/ { split($2, t, ":"); s = t[1] * 60 + t[2] }
        /Maximum resident set size/ { kb = $2 }
        END { printf "%-22s %7.2f s   peak %6.1f MB\n", l, s, kb / 1024 }' "$TMP/time" | tee -a "$TMP/tabel"
}

piek "encrypted backup" "$BIN_BACKUP" "$DATA" "$TMP/versleuteld" "bench-wachtwoord"
piek "plain backup" "$BIN_BACKUP" "$DATA" "$TMP/gewoon"
rm -rf "$TMP/versleuteld" "$TMP/gewoon"
mkdir -p "$TMP/kopie1" "$TMP/kopie2"
piek "cp" cp -r "$DATA/brennick.db" "$DATA/uploads" "$TMP/kopie1/"
piek "cp + flush to disk" sh -c "cp -r '$DATA/brennick.db' '$DATA/uploads' '$TMP/kopie2/' && find '$TMP/kopie2' -type f -exec sync {} +"

awk '/^encrypted backup/ { e = $3 } /^cp  / { c = $2 } /^cp \+ flush/ { f = $6 }
    END { if (c > 0) printf "encrypted backup / cp: %.1fx   encrypted backup / cp + flush: %.1fx\n", e / c, e / f }' "$TMP/tabel"
