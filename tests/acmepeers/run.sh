#!/usr/bin/env bash
# Runs a test program against a fresh ACME test server: starts it in a
# temporary folder, exports its settings, runs the program and always stops it.
# A start that fails (a port taken in the meantime) is tried again on new ports.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
D=""
cleanup() {
    [ -n "$D" ] && "$HERE/stop.sh" "$D" && rm -rf "$D"
}
trap cleanup EXIT
for attempt in 1 2 3; do
    D=$(mktemp -d /tmp/acmepeers.XXXXXX)
    "$HERE/start.sh" "$D"
    rc=$?
    [ $rc -eq 0 ] && break
    [ $rc -eq 77 ] && exit 77
    tail -20 "$D/pebble.log" "$D/challtestsrv.log" >&2 2>/dev/null
    cleanup
    D=""
done
[ -n "$D" ] || exit 1
set -a
. "$D/env"
set +a
"$@"
rc=$?
if [ $rc -ne 0 ]; then
    echo "--- pebble log" >&2; tail -60 "$D/pebble.log" >&2
fi
exit $rc
