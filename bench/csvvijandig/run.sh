#!/usr/bin/env bash
# Three hostile CSV uploads under the 50 MiB cap, each through the preview's steps in a
# process of its own: 25 million one-letter lines under a ticket header; 49 MiB of ";"
# as the header; the same as a data row. Then, for scale, what the caps still accept at
# their edge: 249,999 rows of 20 filled cells. Reports the outcome, seconds and peak memory.
# Run by hand:
#   bench/csvvijandig/run.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
. bench/programmas.sh
bouw "$BUILD" csvvijandig_bench
BIN=$(programma "$BUILD" bench/csvvijandig/csvvijandig_bench)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
python3 - "$TMP" <<'PY'
import sys
map = sys.argv[1]
kop = b"Onderwerp;Beschrijving\n"
with open(f"{map}/regels.csv", "wb") as f:
    f.write(kop + b"x\n" * 25_000_000)
with open(f"{map}/kop.csv", "wb") as f:
    f.write(b";" * (49 << 20) + b"\nx;y\n")
with open(f"{map}/rij.csv", "wb") as f:
    f.write(kop + b"x;y\n" + b";" * (49 << 20) + b"\n")
with open(f"{map}/rand.csv", "wb") as f:
    f.write(b";".join([b"Onderwerp"] + [b"Kolom %d" % i for i in range(2, 21)]) + b"\n")
    f.write((b";".join([b"x"] * 20) + b"\n") * 249_999)
PY
for naam in regels kop rij rand; do
    echo "== $naam.csv ($(du -m "$TMP/$naam.csv" | cut -f1) MiB)"
    "$BIN" "$TMP/$naam.csv"
done
