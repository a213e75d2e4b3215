#!/usr/bin/env bash
# Stops the mail servers that start.sh started in the folder given as argument.
# Only those: each is addressed through its own configuration or pid file.
D=$1
[ -f "$D/postfix/main.cf" ] && postfix -c "$D/postfix" stop >/dev/null 2>&1
if [ -f "$D/dovecot/run/master.pid" ]; then
    pid=$(cat "$D/dovecot/run/master.pid")
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
fi
exit 0
