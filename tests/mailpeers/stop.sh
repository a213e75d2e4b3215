#!/usr/bin/env bash
# Stops the mail servers that start.sh started in the folder given as argument.
# Only those: each is addressed through its own pid file. Both are asked at
# once and waited for (each ends its own child processes).
D=$1
pids=()
for file in "$D/postfix-queue/pid/master.pid" "$D/dovecot/run/master.pid"; do
    [ -f "$file" ] || continue
    pid=$(tr -d ' \n' <"$file")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && pids+=("$pid")
done
for _ in $(seq 1 200); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && exit 0
    sleep 0.05
done
for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
exit 0
