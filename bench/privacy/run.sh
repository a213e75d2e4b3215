#!/usr/bin/env bash
# The export and the wipe of one heavy person on the queue benchmark's database of
# 100,000 tickets: privacy_bench gives a person 1,000 tickets, 5,000 replies and files,
# streams his export as a zip into nothing and wipes him, with time and peak memory of
# each. Run by hand:
#   bench/privacy/run.sh [build-folder] [megabytes of files]   (default: build 200)
# PROGRAMMAS names a folder holding wachtrij_vul and privacy_bench to measure instead
# of the build (see bench/programmas.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
MB=${2:-200}
. bench/programmas.sh
bouw "$BUILD" wachtrij_vul privacy_bench
BIN_VUL=$(programma "$BUILD" bench/wachtrij/wachtrij_vul)
BIN_PRIVACY=$(programma "$BUILD" bench/privacy/privacy_bench)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BIN_VUL" "$TMP/data" 100000 >/dev/null
"$BIN_PRIVACY" "$TMP/data" "$MB"
