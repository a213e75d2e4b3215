#!/usr/bin/env bash
# browser.sh <tests/browser/run.sh arguments...>
#
# The browser run inside tests/mailpeers/run.sh: the desk it starts trusts the CA of the
# run's mail servers, as a desk trusts its own mail server's certificate.
set -euo pipefail
export SSL_CERT_FILE=${MAILPEERS_CA:?start this through tests/mailpeers/run.sh}
HIER=$(cd "$(dirname "$0")" && pwd)
exec "$HIER/../browser/run.sh" "$@"
