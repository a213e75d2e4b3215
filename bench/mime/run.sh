#!/usr/bin/env bash
# The incoming-mail parser, run by hand:
#   bench/mime/run.sh [build-folder]      (default: build)
# Prints mails/s and MB/s of Parse and of the MIME reader's bare parse over
# the same corpus in the same run, and their ratio; then the peak memory of a
# 50 MiB message and of a deeply nested one, each in a process of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target mime_bench >/dev/null
"$BUILD/bench/mime/mime_bench" --benchmark_filter='corpus'
for geval in groot_50MiB genest_3000; do
    "$BUILD/bench/mime/mime_bench" --benchmark_filter="$geval" | grep "$geval"
done
