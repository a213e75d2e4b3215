#!/usr/bin/env bash
# Starts throw-away mail servers on loopback for the mail tests, all inside the
# folder given as the only argument (it must exist and be empty):
#
#   dovecot   IMAP (plain with STARTTLS, implicit TLS), POP3 (plain, implicit TLS)
#             and LMTP delivery into maildirs, users from a password file
#   postfix   SMTP with STARTTLS and AUTH PLAIN (SASL through dovecot), SMTP with
#             implicit TLS, and SMTP without TLS but with AUTH (on 127.0.0.2 and
#             on 127.0.0.1); relaying elsewhere needs a sign-in;
#             mail for @test.local goes over LMTP into dovecot's maildirs
#
# Every port is a free one; a CA and a server certificate (for localhost,
# 127.0.0.1, 127.0.0.2 and ::1) are made here. The settings the tests need are
# written to <folder>/env as shell assignments. Stop with stop.sh <folder>.
# Needs root: postfix's master runs as root and drops to its own user.
set -euo pipefail

D=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "mailpeers: the mail servers need root" >&2
    exit 77
fi
for tool in dovecot postfix openssl; do
    command -v "$tool" >/dev/null || { echo "mailpeers: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

chmod 0755 "$D"
mkdir -p "$D/tls" "$D/mail" "$D/dovecot" "$D/postfix" "$D/postfix-queue" "$D/postfix-data"

# Certificates: a CA of our own and a server certificate it signed.
(
    cd "$D/tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Mailpeers test CA" -keyout ca.key -out ca.crt \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
        -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
        -extfile server.ext -out server.crt 2>/dev/null
    chmod 0644 server.crt ca.crt
    chmod 0600 server.key ca.key
)

PASSWORD='Geheim-123'
: >"$D/dovecot/users"
for user in melder kopie stapel pop popleeg afzender tls ticket \
    postbus postbuspop beller bellerpop vreemd vreemdpop druk drukpop proef crash crashpop bench1 bench2 \
    bench3 bench4 opzij opzijpop tekens; do
    echo "$user@test.local:{PLAIN}$PASSWORD::::::" >>"$D/dovecot/users"
done
# A password outside ASCII, with a quote and a backslash: sent as an IMAP literal and a quoted string.
echo "uni@test.local:{PLAIN}Sleutel-\"é\\x::::::" >>"$D/dovecot/users"
chmod 0644 "$D/dovecot/users"
chown nobody:nogroup "$D/mail"
chown postfix:postfix "$D/postfix-data"

# Free ports: below the range the kernel hands out for outgoing connections,
# with no socket of any state on them, none given twice.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
in_use() {
    local hex
    hex=$(printf '%04X' "$1")
    awk '{print $2}' /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -q ":$hex\$"
}
pick_ports() {
    local taken=" " name p
    for name in IMAP_PORT IMAPS_PORT POP3_PORT POP3S_PORT LMTP_PORT SMTP_PORT SMTPS_PORT SMTP_PLAIN_PORT \
        SMTP_PLAIN_LOCAL_PORT; do
        while :; do
            p=$((10000 + RANDOM % (ephemeral_low - 10000)))
            case "$taken" in *" $p "*) continue ;; esac
            in_use "$p" && continue
            taken="$taken$p "
            printf -v "$name" '%s' "$p"
            break
        done
    done
}

# Ready when every listener answers.
wait_port() {
    local host=$1 port=$2 i
    for i in $(seq 1 200); do
        if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "mailpeers: nothing listens on $host:$port" >&2
    return 1
}
# Writes the configurations for the chosen ports and starts both servers.
start_servers() {
cat >"$D/dovecot/dovecot.conf" <<EOF
base_dir = $D/dovecot/run
state_dir = $D/dovecot/state
log_path = $D/dovecot/dovecot.log
instance_name = mailpeers-$IMAP_PORT
protocols = imap pop3 lmtp
listen = 127.0.0.1
ssl = yes
ssl_cert = <$D/tls/server.crt
ssl_key = <$D/tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
default_internal_user = dovecot
default_login_user = dovenull
mail_location = maildir:$D/mail/%n
pop3_uidl_format = %08Xu%08Xv
lmtp_save_to_detail_mailbox = no
passdb {
  driver = passwd-file
  args = scheme=PLAIN $D/dovecot/users
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$D/mail/%n
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $IMAP_PORT
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $IMAPS_PORT
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $POP3_PORT
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $POP3S_PORT
    ssl = yes
  }
}
service lmtp {
  inet_listener lmtp {
    address = 127.0.0.1
    port = $LMTP_PORT
  }
}
service auth {
  unix_listener $D/dovecot/auth-postfix {
    mode = 0666
  }
}
# No growing delay after the failed sign-ins that the tests make on purpose.
service anvil {
  chroot =
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service imap-login {
  chroot =
}
service pop3-login {
  chroot =
}
EOF

cat >"$D/postfix/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $D/postfix-queue
data_directory = $D/postfix-data
mail_owner = postfix
setgid_group = postdrop
myhostname = mail.test.local
mydomain = test.local
myorigin = test.local
mydestination =
inet_interfaces = loopback-only
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
local_recipient_maps =
biff = no
smtputf8_enable = no
maillog_file_prefixes = $D
maillog_file = $D/postfix/postfix.log
virtual_mailbox_domains = test.local
virtual_transport = lmtp:inet:127.0.0.1:$LMTP_PORT
smtpd_sasl_type = dovecot
smtpd_sasl_path = $D/dovecot/auth-postfix
smtpd_sasl_auth_enable = yes
smtpd_tls_cert_file = $D/tls/server.crt
smtpd_tls_key_file = $D/tls/server.key
smtpd_tls_security_level = may
smtpd_tls_auth_only = no
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_recipient_restrictions = permit_sasl_authenticated, reject_unauth_destination
message_size_limit = 52428800
smtpd_error_sleep_time = 0
smtpd_peername_lookup = no
smtpd_delay_reject = yes
EOF

cat >"$D/postfix/master.cf" <<EOF
127.0.0.1:$SMTP_PORT inet n - n - - smtpd
127.0.0.1:$SMTPS_PORT inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
127.0.0.2:$SMTP_PLAIN_PORT inet n - n - - smtpd -o smtpd_tls_security_level=none
127.0.0.1:$SMTP_PLAIN_LOCAL_PORT inet n - n - - smtpd -o smtpd_tls_security_level=none
cleanup unix n - n - 0 cleanup
qmgr unix n - n 300 1 qmgr
tlsmgr unix - - n 1000? 1 tlsmgr
rewrite unix - - n - - trivial-rewrite
bounce unix - - n - 0 bounce
defer unix - - n - 0 bounce
trace unix - - n - 0 bounce
verify unix - - n - 1 verify
flush unix n - n 1000? 0 flush
proxymap unix - - n - - proxymap
smtp unix - - n - - smtp
showq unix n - n - - showq
error unix - - n - - error
retry unix - - n - - error
discard unix - - n - - discard
lmtp unix - - n - - lmtp
anvil unix - - n - 1 anvil
scache unix - - n - 1 scache
postlog unix-dgram n - n - 1 postlogd
EOF

cat >"$D/env" <<EOF
MAILPEERS_DIR=$D
MAILPEERS_CA=$D/tls/ca.crt
MAILPEERS_PASSWORD=$PASSWORD
MAILPEERS_IMAP_PORT=$IMAP_PORT
MAILPEERS_IMAPS_PORT=$IMAPS_PORT
MAILPEERS_POP3_PORT=$POP3_PORT
MAILPEERS_POP3S_PORT=$POP3S_PORT
MAILPEERS_SMTP_PORT=$SMTP_PORT
MAILPEERS_SMTPS_PORT=$SMTPS_PORT
MAILPEERS_SMTP_PLAIN_PORT=$SMTP_PLAIN_PORT
MAILPEERS_SMTP_PLAIN_LOCAL_PORT=$SMTP_PLAIN_LOCAL_PORT
EOF

# The servers get no descriptor of ours, so no caller waits on a pipe they hold.
dovecot -c "$D/dovecot/dovecot.conf" </dev/null >"$D/dovecot/start.log" 2>&1 || { cat "$D/dovecot/start.log" >&2; return 1; }
# The queue's folders as postfix's own installer lays them out; then the master
# alone (the postfix command's checks cost seconds per run).
Q="$D/postfix-queue"
mkdir -p "$Q/pid"
for sub in active bounce corrupt defer deferred flush hold incoming private saved trace; do
    mkdir -p "$Q/$sub"
    chown postfix:root "$Q/$sub"
    chmod 0700 "$Q/$sub"
done
mkdir -p "$Q/public" "$Q/maildrop"
chown postfix:postdrop "$Q/public" "$Q/maildrop"
chmod 0710 "$Q/public"
chmod 0730 "$Q/maildrop"
/usr/lib/postfix/sbin/master -c "$D/postfix" -w </dev/null >"$D/postfix/start.log" 2>&1 || { cat "$D/postfix/start.log" >&2; return 1; }

for p in $IMAP_PORT $IMAPS_PORT $POP3_PORT $POP3S_PORT $LMTP_PORT $SMTP_PORT $SMTPS_PORT $SMTP_PLAIN_LOCAL_PORT; do
    wait_port 127.0.0.1 "$p" || return 1
done
wait_port 127.0.0.2 "$SMTP_PLAIN_PORT" || return 1
}

# Another run may take a port between our choice and the servers' start: then
# everything is stopped and tried again on new ports.
for attempt in 1 2 3; do
    pick_ports
    if start_servers; then exit 0; fi
    echo "mailpeers: start failed (attempt $attempt)" >&2
    "$HERE/stop.sh" "$D"
    rm -rf "$D/postfix-queue" "$D/dovecot/run" "$D/dovecot/state"
    mkdir -p "$D/postfix-queue"
done
exit 1
