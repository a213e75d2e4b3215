"""Python's csv module reading the same file (separator ';'), for comparison: rows,
seconds, rows per second, peak resident memory. It only reads: it keeps the records
as lists of cells, as Lees does, and maps nothing."""
import csv
import resource
import sys
import time

begin = time.perf_counter()
with open(sys.argv[1], encoding="utf-8", newline="") as f:
    rijen = list(csv.reader(f, delimiter=";"))
duur = time.perf_counter() - begin
print(f"rijen {len(rijen) - 1}")
print(f"rijen_per_s {(len(rijen) - 1) / duur:.0f}")
print(f"piek_kib {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}")
