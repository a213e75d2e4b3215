#!/usr/bin/env bash
# Starts a throw-away ACME test server on loopback, inside the folder given as
# the only argument (it must exist and be empty):
#
#   pebble                 the ACME server, over TLS with a certificate made here;
#                          port-80 checks go to HTTP01_PORT, where the test listens
#   pebble-challtestsrv    the DNS server pebble asks: every name is 127.0.0.1, and
#                          the TXT records the fake providers put in
#
# Every port is a free one. The settings the tests need are written to
# <folder>/env as shell assignments. Stop with stop.sh <folder>.
set -euo pipefail

D=$(cd "$1" && pwd)
for tool in pebble pebble-challtestsrv openssl; do
    command -v "$tool" >/dev/null || { echo "acmepeers: $tool is missing (scripts/deps.sh installs it)" >&2; exit 77; }
done

# TLS for pebble's own API: a CA of our own that the test program trusts.
(
    cd "$D"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Acmepeers test CA" -keyout ca.key -out ca.crt \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
        -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
        -extfile server.ext -out server.crt 2>/dev/null
)

# Free ports: below the range the kernel hands out for outgoing connections,
# with no socket of any state on them, none given twice.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
in_use() {
    local hex
    hex=$(printf '%04X' "$1")
    awk '{print $2}' /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null | grep -q ":$hex\$"
}
taken=" "
for name in PEBBLE_PORT PEBBLE_MGMT_PORT HTTP01_PORT CHALL_DNS_PORT CHALL_MGMT_PORT; do
    while :; do
        p=$((10000 + RANDOM % (ephemeral_low - 10000)))
        case "$taken" in *" $p "*) continue ;; esac
        in_use "$p" && continue
        taken="$taken$p "
        printf -v "$name" '%s' "$p"
        break
    done
done

cat >"$D/pebble.json" <<JSON
{"pebble": {
  "listenAddress": "127.0.0.1:$PEBBLE_PORT",
  "managementListenAddress": "127.0.0.1:$PEBBLE_MGMT_PORT",
  "certificate": "$D/server.crt",
  "privateKey": "$D/server.key",
  "httpPort": $HTTP01_PORT,
  "tlsPort": 1,
  "ocspResponderURL": "",
  "externalAccountBindingRequired": false
}}
JSON

pebble-challtestsrv -management "127.0.0.1:$CHALL_MGMT_PORT" -dns01 "127.0.0.1:$CHALL_DNS_PORT" \
    -http01 "" -https01 "" -tlsalpn01 "" -defaultIPv6 "" >"$D/challtestsrv.log" 2>&1 &
echo $! >"$D/challtestsrv.pid"
# No random sleeps before checks; authorisations are always reused, so a second order for a
# name shows that a valid one is not proven again; a quarter of the nonces are refused, so
# every order meets the refusal and has to try again.
PEBBLE_VA_NOSLEEP=1 PEBBLE_AUTHZREUSE=100 PEBBLE_WFE_NONCEREJECT=25 \
    pebble -config "$D/pebble.json" -dnsserver "127.0.0.1:$CHALL_DNS_PORT" >"$D/pebble.log" 2>&1 &
echo $! >"$D/pebble.pid"

wait_port() {
    local port=$1 i
    for i in $(seq 1 300); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "acmepeers: nothing listens on port $port" >&2
    return 1
}
wait_port "$CHALL_MGMT_PORT"
wait_port "$PEBBLE_PORT"
wait_port "$PEBBLE_MGMT_PORT"

cat >"$D/env" <<ENV
ACME_DIRECTORY=https://127.0.0.1:$PEBBLE_PORT/dir
ACME_BEHEER=https://127.0.0.1:$PEBBLE_MGMT_PORT
ACME_CA=$D/ca.crt
ACME_HTTP01_PORT=$HTTP01_PORT
ACME_CHALLTESTSRV=http://127.0.0.1:$CHALL_MGMT_PORT
ENV
