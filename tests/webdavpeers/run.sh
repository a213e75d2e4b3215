#!/usr/bin/env bash
# Runs a test program against apache2 with mod_dav: a fresh folder tree served on
# 127.0.0.1 with a free port behind Basic authentication (user "piet"), exported
# as WEBDAV_URL and WEBDAV_MAP. Skips (77) where apache2 is not installed.
set -uo pipefail
APACHE=/usr/sbin/apache2
MODS=/usr/lib/apache2/modules
[ -x "$APACHE" ] && [ -f "$MODS/mod_dav_fs.so" ] && command -v htpasswd >/dev/null || exit 77
D=$(mktemp -d /tmp/webdavpeers.XXXXXX)
chmod 755 "$D"
cleanup() {
    [ -f "$D/httpd.pid" ] && kill "$(cat "$D/httpd.pid")" 2>/dev/null
    for _ in $(seq 50); do [ -f "$D/httpd.pid" ] || break; sleep 0.1; done
    rm -rf "$D"
}
trap cleanup EXIT
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$D/www/docs" "$D/lock"
htpasswd -bc "$D/htpasswd" piet 'Geheim!' 2>/dev/null
RUN_AS=""
if [ "$(id -u)" = 0 ]; then
    RUN_AS="User nobody
Group nogroup"
    chown nobody "$D/lock"
fi
cat >"$D/httpd.conf" <<CONF
ServerRoot "$D"
ServerName 127.0.0.1
Listen 127.0.0.1:$PORT
PidFile "$D/httpd.pid"
ErrorLog "$D/error.log"
$RUN_AS
LoadModule mpm_event_module $MODS/mod_mpm_event.so
LoadModule authn_core_module $MODS/mod_authn_core.so
LoadModule authn_file_module $MODS/mod_authn_file.so
LoadModule authz_core_module $MODS/mod_authz_core.so
LoadModule authz_user_module $MODS/mod_authz_user.so
LoadModule auth_basic_module $MODS/mod_auth_basic.so
LoadModule dav_module $MODS/mod_dav.so
LoadModule dav_fs_module $MODS/mod_dav_fs.so
DavLockDB "$D/lock/davlock"
DocumentRoot "$D/www"
<Directory "$D/www">
    Dav On
    AuthType Basic
    AuthName "webdav"
    AuthUserFile "$D/htpasswd"
    Require valid-user
</Directory>
CONF
if ! "$APACHE" -f "$D/httpd.conf" -k start; then
    cat "$D/error.log" >&2
    exit 1
fi
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.1
done
WEBDAV_URL="http://127.0.0.1:$PORT/docs" WEBDAV_MAP="$D/www/docs" "$@"
rc=$?
[ $rc -ne 0 ] && tail -20 "$D/error.log" >&2
exit $rc
