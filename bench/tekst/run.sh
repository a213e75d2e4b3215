#!/usr/bin/env bash
# Markdown and HTML-to-text on large and hostile inputs, run by hand:
#   bench/tekst/run.sh [build-folder]      (default: build)
# Prints the time of one conversion per input (Markdown: 2 MB of any input
# should take under 100 ms; HTML-to-text: any 8 MiB under 1 s), then the peak
# memory of the 8 MiB mail alone, in a process of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target tekst_bench >/dev/null
"$BUILD/bench/tekst/tekst_bench" --benchmark_filter="${FILTER:-.}"
echo "the 8 MiB mail alone (extraMB: peak memory of the conversion):"
"$BUILD/bench/tekst/tekst_bench" --benchmark_filter='htmltekst/mail_8MiB' | grep mail_8MiB
