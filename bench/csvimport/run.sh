#!/usr/bin/env bash
# Reading and mapping a ticket export of 50 MiB (or the size given), next to Python's
# csv module reading the same file in the same run. Run by hand:
#   bench/csvimport/run.sh [build-folder] [MiB]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
MIB=${2:-50}
. bench/programmas.sh
bouw "$BUILD" csvimport_bench
BIN=$(programma "$BUILD" bench/csvimport/csvimport_bench)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
python3 bench/csvimport/maak.py "$TMP/tickets.csv" "$MIB"
echo "bestand: $(du -m "$TMP/tickets.csv" | cut -f1) MiB"
echo "== csvimport (lezen, koppelen, tickets)"
"$BIN" "$TMP/tickets.csv" | tee "$TMP/wij.txt"
echo "== python3 csv (alleen lezen)"
python3 bench/csvimport/python_csv.py "$TMP/tickets.csv" | tee "$TMP/python.txt"
waarde() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
awk -v l="$(waarde lezen_rijen_per_s "$TMP/wij.txt")" -v a="$(waarde rijen_per_s "$TMP/wij.txt")" \
    -v b="$(waarde rijen_per_s "$TMP/python.txt")" \
    -v c="$(waarde piek_kib "$TMP/wij.txt")" -v d="$(waarde piek_kib "$TMP/python.txt")" \
    'BEGIN { printf "verhouding rijen/s csvimport/python: lezen %.2f, alles %.2f; piekgeheugen: %.2f\n", l / b, a / b, c / d }'
