#!/usr/bin/env bash
# Knowledge sources, run by hand:
#   bench/kennis/run.sh [build-folder]      (default: build)
# Prints documents/s and chunks/s for reading a folder of 500 mixed documents
# (text, Markdown, HTML, Word, OpenDocument, PDF), and the latency of one
# full-text search over 50,000 chunks.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target kennis_bench >/dev/null
"$BUILD/bench/kennis/kennis_bench" --benchmark_filter="${FILTER:-.}"
