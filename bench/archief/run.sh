#!/usr/bin/env bash
# The archive run on the queue benchmark's database: bench/wachtrij's filler makes
# 100,000 tickets (about a third of them closed more than two years ago; the bench adds
# three history lines per ticket and a file row on every third), then
# archief_bench moves 10,000 of them into the archive in runs of the daily size and
# reports tickets/s, with the default queue list and a search timed before and after
# in the same run. Run by hand:
#   bench/archief/run.sh [build-folder] [tickets to archive]   (default: build 10000)
# PROGRAMMAS names a folder holding wachtrij_vul and archief_bench to measure instead
# of the build (see bench/programmas.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
AANTAL=${2:-10000}
. bench/programmas.sh
bouw "$BUILD" wachtrij_vul archief_bench
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN_ARCHIEF=$(programma "$BUILD" bench/archief/archief_bench)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
start=$(date +%s.%N)
"$BIN_VUL" "$TMP/data" 100000 >/dev/null
awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "database of 100000 tickets made in %.1f s\n", e - s }'
"$BIN_ARCHIEF" "$TMP/data" "$AANTAL"
