#!/usr/bin/env bash
# Runs the given test program against fresh mail servers: the start, the exported
# settings and the stop are those of tests/mailpeers.
HERE=$(cd "$(dirname "$0")" && pwd)
exec "$HERE/../mailpeers/run.sh" "$@"
