#!/usr/bin/env bash
# Runs the test program against fresh mail servers (../mailpeers/start.sh) and
# always stops them.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
PEERS="$HERE/../mailpeers"
D=$(mktemp -d /tmp/nieuwpeers.XXXXXX)
cleanup() {
    "$PEERS/stop.sh" "$D"
    rm -rf "$D"
}
trap cleanup EXIT
"$PEERS/start.sh" "$D"
rc=$?
[ $rc -ne 0 ] && exit $rc
set -a
. "$D/env"
set +a
"$@"
rc=$?
if [ $rc -ne 0 ]; then
    echo "--- postfix log" >&2; tail -40 "$D/postfix/postfix.log" >&2
fi
exit $rc
