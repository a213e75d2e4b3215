#!/usr/bin/env bash
# The ticket import on the queue benchmark's database of 100,000 tickets (made by
# bench/wachtrij's wachtrij_vul in a temporary folder): 10,000 rows of another
# desk's file as a dry run, as a writing run and once more. Run by hand:
#   bench/importeer/run.sh [build-folder] [tickets in the database] [rows]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
TICKETS=${2:-100000}
RIJEN=${3:-10000}
. bench/programmas.sh
bouw "$BUILD" wachtrij_vul importeer_bench
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN_IMPORT=$(programma "$BUILD" bench/importeer/importeer_bench)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BIN_VUL" "$TMP" "$TICKETS" >/dev/null
echo "database: $TICKETS tickets; bestand: $RIJEN rijen"
"$BIN_IMPORT" "$TMP" "$RIJEN"
