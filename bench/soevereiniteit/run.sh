#!/usr/bin/env bash
# Export and import of the whole installation on the queue benchmark's database of
# 100,000 tickets (bench/wachtrij's filler) with optional attachments (MiB of random
# files in 64 ticket folders), each timed with its peak memory (/usr/bin/time -v),
# beside VACUUM INTO of the same database in the same run. Run by hand:
#   bench/soevereiniteit/run.sh [build-folder] [MiB of attachments]   (default: build 0)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
MIB=${2:-0}
. bench/programmas.sh
bouw "$BUILD" wachtrij_vul soevereiniteit_bench
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN=$(programma "$BUILD" bench/soevereiniteit/soevereiniteit_bench)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
DATA=$TMP/data
"$BIN_VUL" "$DATA" 100000 >/dev/null
for ((i = 0; i < MIB; i++)); do
    map="$DATA/uploads/$((i % 64))"
    mkdir -p "$map"
    head -c 1048576 /dev/urandom >"$map/bijlage-$i.bin"
done
echo "database $(du -m "$DATA/brennick.db" | cut -f1) MB, attachments $(du -sm "$DATA/uploads" 2>/dev/null | cut -f1) MB"
sync

piek() {
    local label=$1
    shift
    /usr/bin/time -v "$@" 2>"$TMP/time" >"$TMP/uit" || { cat "$TMP/time" "$TMP/uit"; exit 1; }
    cat "$TMP/uit"
    awk -v l="$label" -F': ' '/Elapsed \(wall clock\)/ { split($2, t, ":"); s = t[1] * 60 + t[2] }
        /Maximum resident set size/ { kb = $2 }
        END { printf "%-14s %7.2f s   peak %6.1f MB\n", l, s, kb / 1024 }' "$TMP/time"
}

piek "export" "$BIN" export "$DATA" "$TMP/export.zip"
mkdir -p "$TMP/nieuw"
piek "import" "$BIN" import "$TMP/nieuw" "$TMP/export.zip"
piek "VACUUM INTO" "$BIN" vacuum "$DATA" "$TMP/kopie.db"
