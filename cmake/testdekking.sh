#!/usr/bin/env bash
# testdekking.sh <test program> <filter>...
#
# For a test program whose tests run as several ctest entries, each with its own GoogleTest
# filter: fails when a test of the program is selected by no filter or by more than one, or when
# a filter selects nothing, so that no test is silently dropped or run twice. It only lists the
# program's tests and runs none of them.
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C

PROGRAMMA=$1
shift

# The full names (Suite.Test) that the program lists under the given arguments.
namen() {
    "$PROGRAMMA" --gtest_list_tests "$@" | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'
}

alle=$(namen | sort) || { echo "$PROGRAMMA does not list its tests" >&2; exit 1; }
[ -n "$alle" ] || { echo "$PROGRAMMA lists no tests" >&2; exit 1; }
gekozen=""
for f in "$@"; do
    deze=$(namen --gtest_filter="$f")
    [ -n "$deze" ] || { echo "the filter $f selects no test" >&2; exit 1; }
    gekozen+="$deze"$'\n'
done
gekozen=$(echo -n "$gekozen" | sort)

geen=$(comm -23 <(echo "$alle") <(echo "$gekozen" | uniq))
dubbel=$(echo "$gekozen" | uniq -d)
[ -z "$geen" ] || echo "selected by no entry:"$'\n'"$geen" >&2
[ -z "$dubbel" ] || echo "selected by more than one entry:"$'\n'"$dubbel" >&2
[ -z "$geen" ] && [ -z "$dubbel" ] || exit 1
echo "$(echo "$alle" | wc -l) tests, each selected by exactly one of $# entries"
