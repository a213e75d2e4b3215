#!/usr/bin/env bash
# Three hostile CSV uploads under the 50 MiB cap, each through the preview's steps in a
# process of its own: 25 million one-letter lines under a ticket header; 49 MiB of ";"
# as the header; the same as a data row. Then, for scale, what the caps still accept at
# their edge: 249,999 rows of 20 filled cells; and an ordinary export of tickets just under
# the cap. Reports the outcome, seconds and peak memory.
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
with open(f"{map}/gewoon.csv", "w") as f:
    f.write("Nummer;Onderwerp;Beschrijving;Melder;E-mail;Status;Prioriteit;Categorie;Aangemaakt;Gesloten\n")
    woorden = "printer werkt niet scherm zwart wachtwoord vergeten mail komt aan de het een".split()
    i = grootte = 0
    while grootte < (50 << 20) - 2000:
        i += 1
        tekst = " ".join(woorden[(i * 7 + j * 3) % len(woorden)] for j in range(50))
        regel = (f"T-{i:06d};Printer op verdieping {i % 7} doet het niet;\"{tekst}\";Melder {i % 2000};"
                 f"melder{i % 2000}@a.nl;Gesloten;Hoog;Hardware;2024-03-{1 + i % 28:02d} 10:{i % 60:02d};"
                 f"2024-04-{1 + i % 28:02d} 11:00\n")
        f.write(regel)
        grootte += len(regel)
PY
for naam in regels kop rij rand gewoon; do
    echo "== $naam.csv ($(du -m "$TMP/$naam.csv" | cut -f1) MiB)"
    "$BIN" "$TMP/$naam.csv"
done
