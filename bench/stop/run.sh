#!/usr/bin/env bash
# The stop times under each hang (see stop_bench.cpp). Run by hand:
#   bench/stop/run.sh [build-folder] [runs]     (default: build 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-5}
. bench/programmas.sh
bouw "$BUILD" stop_bench
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$(programma "$BUILD" bench/stop/stop_bench)" "$RUNS" 2>/dev/null
