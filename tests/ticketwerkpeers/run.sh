#!/usr/bin/env bash
# Runs the test program against fresh mail servers (the mail peers' own start,
# settings and stop; needs root, else skips with 77).
HERE=$(cd "$(dirname "$0")" && pwd)
exec "$HERE/../mailpeers/run.sh" "$@"
