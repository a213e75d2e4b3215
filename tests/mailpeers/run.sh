#!/usr/bin/env bash
# Runs a test program against fresh mail servers: starts them in a temporary
# folder, exports their settings, runs the program and always stops them.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
D=$(mktemp -d /tmp/mailpeers.XXXXXX)
cleanup() {
    "$HERE/stop.sh" "$D"
    rm -rf "$D"
}
trap cleanup EXIT
"$HERE/start.sh" "$D"
rc=$?
if [ $rc -ne 0 ]; then
    [ -f "$D/dovecot/dovecot.log" ] && tail -20 "$D/dovecot/dovecot.log" >&2
    exit $rc
fi
set -a
. "$D/env"
set +a
"$@"
rc=$?
if [ $rc -ne 0 ]; then
    echo "--- dovecot log" >&2; tail -40 "$D/dovecot/dovecot.log" >&2
    echo "--- postfix log" >&2; tail -40 "$D/postfix/postfix.log" >&2
fi
exit $rc
