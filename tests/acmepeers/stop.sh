#!/usr/bin/env bash
# Stops what start.sh started in the folder given as the only argument.
D=$1
for name in pebble challtestsrv; do
    if [ -f "$D/$name.pid" ]; then
        kill "$(cat "$D/$name.pid")" 2>/dev/null
    fi
done
wait 2>/dev/null
exit 0
