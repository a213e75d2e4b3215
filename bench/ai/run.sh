#!/usr/bin/env bash
# AI assistance, run by hand:
#   bench/ai/run.sh [build-folder]      (default: build)
# Prints the time to anonymise 1 MB of ticket text with 1,000 user names, beside the
# same text with no users, and the start-up rebuild of the index over 100,000 solved
# tickets.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target ai_bench >/dev/null
"$BUILD/bench/ai/ai_bench" --benchmark_filter="${FILTER:-.}"
