#!/usr/bin/env bash
# The first administrator of a fresh data folder, against the real program:
#
#   tests/browser/eerste_beheerder.sh <orvanta>
#
# 1. From this machine (127.0.0.1) a post to /login makes the administrator and
#    lands on "/" with a session.
# 2. From another address the sign-in page asks for the setup code; the first
#    attempt is refused and makes setupcode.txt (mode 0600); a wrong code is
#    refused, the right one (typed in lower case with spaces) makes the
#    administrator and lands on "/", and the file is gone. The other address is a network namespace joined to
#    this one by a veth pair with private addresses, made here and removed at
#    the end. That needs root: without it the test is skipped (status 77).
set -uo pipefail
PROGRAMMA=${1:?gebruik: $0 <orvanta>}
. "$(dirname "$0")/programma.sh"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "overgeslagen: een netwerknaamruimte maken vraagt root en het programma ip"
    exit 77
fi

MAP=$(mktemp -d /tmp/orvanta-eerste-XXXXXX)
NS=orvkop$$
NR=$(( $$ % 250 + 2 ))
HOST_IF=ovk${NR}a
NS_IF=ovk${NR}b
HOST_IP=10.213.$NR.1
NS_IP=10.213.$NR.2
PID=""
fouten=0

opruimen() {
    if [ -n "$PID" ]; then kill -TERM "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; PID=""; fi
    ip link del "$HOST_IF" 2>/dev/null
    ip netns del "$NS" 2>/dev/null
    rm -rf "$MAP"
}
trap opruimen EXIT

mislukt() { echo "MISLUKT: $*" >&2; fouten=$((fouten + 1)); }
verwacht() {  # <what> <expected> <actual>
    if [ "$2" = "$3" ]; then echo "ok: $1"; else mislukt "$1: verwacht '$2', kreeg '$3'"; fi
}

# start <data folder>: the program on a port of its own; sets POORT and PID.
start() {
    startProgramma "$PROGRAMMA" "$1" "$1.log" || exit 1
}

stop() { kill -TERM "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; PID=""; }

# aanmelden <curl prefix...> -- <base address> <jar> <form fields>: GETs /login for the form
# token, posts the form, prints "<status> <location>".
aanmelden() {
    local voor=()
    while [ "$1" != "--" ]; do voor+=("$1"); shift; done
    shift
    local adres=$1 jar=$2 velden=$3
    local pagina token
    pagina=$("${voor[@]}" curl -sS -c "$jar" -b "$jar" "$adres/login")
    token=$(printf '%s' "$pagina" | sed -n 's/.*name="_csrf" value="\([^"]*\)".*/\1/p' | head -n1)
    "${voor[@]}" curl -sS -o /dev/null -c "$jar" -b "$jar" -w '%{http_code} %{redirect_url}' \
        --data "$velden&_csrf=$token" "$adres/login" | sed "s#$adres##"
}

# ---- 1. from this machine
mkdir -p "$MAP/lokaal"
start "$MAP/lokaal"
pagina=$(curl -sS "http://127.0.0.1:$POORT/login")
case "$pagina" in *'name="naam"'*) echo "ok: de eerste keer vraagt een naam" ;; *) mislukt "geen naamveld" ;; esac
case "$pagina" in *'name="setupcode"'*) mislukt "installatiecode gevraagd op deze machine" ;; esac
uit=$(aanmelden -- "http://127.0.0.1:$POORT" "$MAP/lokaal.jar" "naam=Bea+Beheer&email=bea%40voorbeeld.nl&wachtwoord=geheim12345")
verwacht "eerste beheerder vanaf deze machine" "303 /" "$uit"
grep -q "or_sessie" "$MAP/lokaal.jar" && echo "ok: sessie gezet" || mislukt "geen sessiecookie"
[ ! -e "$MAP/lokaal/setupcode.txt" ] && echo "ok: geen installatiecode nodig" || mislukt "setupcode.txt bleef achter"
stop

# ---- 2. from another address
ip netns add "$NS" || { echo "overgeslagen: ip netns add lukt hier niet"; exit 77; }
ip link add "$HOST_IF" type veth peer name "$NS_IF" || { echo "overgeslagen: geen veth-paar"; exit 77; }
ip link set "$NS_IF" netns "$NS"
ip addr add "$HOST_IP/30" dev "$HOST_IF"
ip link set "$HOST_IF" up
ip netns exec "$NS" ip addr add "$NS_IP/30" dev "$NS_IF"
ip netns exec "$NS" ip link set "$NS_IF" up
ip netns exec "$NS" ip link set lo up

mkdir -p "$MAP/elders"
start "$MAP/elders"
ELDERS=(ip netns exec "$NS")
ADRES="http://$HOST_IP:$POORT"
for _ in $(seq 50); do "${ELDERS[@]}" curl -fsS -o /dev/null "$ADRES/api/health" 2>/dev/null && break; sleep 0.1; done
pagina=$("${ELDERS[@]}" curl -sS "$ADRES/login")
case "$pagina" in *'name="setupcode"'*) echo "ok: van elders wordt de installatiecode gevraagd" ;; *) mislukt "geen veld voor de installatiecode" ;; esac
[ ! -e "$MAP/elders/setupcode.txt" ] || mislukt "setupcode.txt er al voor de eerste poging"
velden="naam=Erik+Elders&email=erik%40voorbeeld.nl&wachtwoord=geheim12345"
# The first attempt makes the code, and is refused: nobody could know it yet.
uit=$(aanmelden "${ELDERS[@]}" -- "$ADRES" "$MAP/elders.jar" "$velden")
verwacht "zonder installatiecode" "422 " "$uit"
if [ -f "$MAP/elders/setupcode.txt" ]; then
    echo "ok: setupcode.txt is er"
    verwacht "rechten van setupcode.txt" "600" "$(stat -c %a "$MAP/elders/setupcode.txt")"
else
    mislukt "setupcode.txt ontbreekt"
fi
code=$(tr -d '\r\n' <"$MAP/elders/setupcode.txt" 2>/dev/null)
uit=$(aanmelden "${ELDERS[@]}" -- "$ADRES" "$MAP/elders.jar" "$velden&setupcode=AAAAAAAAAAAAAAAA")
verwacht "verkeerde installatiecode" "422 " "$uit"
# The code as a person might type it: lower case, in groups.
getypt=$(printf '%s' "$code" | tr 'A-Z' 'a-z' | sed 's/\(....\)/\1 /g')
uit=$(aanmelden "${ELDERS[@]}" -- "$ADRES" "$MAP/elders.jar" "$velden&setupcode=$(printf '%s' "$getypt" | sed 's/ /+/g')")
verwacht "juiste installatiecode van elders" "303 /" "$uit"
grep -q "or_sessie" "$MAP/elders.jar" && echo "ok: sessie gezet" || mislukt "geen sessiecookie"
[ ! -e "$MAP/elders/setupcode.txt" ] && echo "ok: setupcode.txt is opgeruimd" || mislukt "setupcode.txt bleef achter"
stop

if [ "$fouten" -gt 0 ]; then
    echo "$fouten controle(s) mislukt"
    exit 1
fi
echo "alles goed"
