# Sourced by the load benchmarks: which programs they measure, and pinning to cores.
# PROGRAMMAS names a folder of ready programs (e.g. an older build copied aside, to
# put beside a newer one); without it the programs are built in the build folder.

# bouw <build folder> <target>...: builds the targets, unless PROGRAMMAS is set.
bouw() {
    local build=$1
    shift
    [ -z "${PROGRAMMAS:-}" ] || return 0
    [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target "$@" >/dev/null
}

# programma <build folder> <path in it>: the program to run.
programma() {
    if [ -n "${PROGRAMMAS:-}" ]; then echo "$PROGRAMMAS/$(basename "$2")"; else echo "$1/$2"; fi
}

# pin <cores or empty> command...: runs the command on those cores (a taskset list).
pin() {
    local cpus=$1
    shift
    if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}

# vrijePoort: a free TCP port on 127.0.0.1.
vrijePoort() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# startDesk <program> <data folder> <port> <log file> [cores]: starts the desk in the
# background and waits for its health answer. Started directly, not through `pin`, so
# that PID (set here) is the desk itself and its CPU time can be read from /proc.
startDesk() {
    local programma=$1 data=$2 poort=$3 log=$4 cpus=${5:-}
    if [ -n "$cpus" ]; then
        taskset -c "$cpus" "$programma" -data "$data" -port "$poort" >"$log" 2>&1 &
    else
        "$programma" -data "$data" -port "$poort" >"$log" 2>&1 &
    fi
    PID=$!
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$poort/api/health" >/dev/null && break; sleep 0.1; done
}

# laadScript <file> <session> [API token]: the wrk script that signs in with the session
# (or, given a token, with that API token) and gives each request its own client address
# (the bench data folders set the desk "behind a proxy"), so that the per-address request
# limit does not shape the figures.
laadScript() {
    local kop="wrk.headers[\"Cookie\"] = \"or_sessie=$2\""
    [ -z "${3:-}" ] || kop="wrk.headers[\"Authorization\"] = \"Bearer $3\""
    cat >"$1" <<LUA
$kop
request = function()
    wrk.headers["X-Forwarded-For"] = string.format("10.%d.%d.%d", math.random(0, 255), math.random(0, 255), math.random(1, 254))
    return wrk.format(nil, nil)
end
LUA
}

# startNginx <folder> <port> [ssl <cert> <key>]: nginx with one worker on 127.0.0.1:<port>
# under <folder> (its prefix, temp folders and logs), serving "Hello, World!\n" at
# /index.html; with "ssl" over TLS with that certificate and no session reuse. Sets
# NGINX_PID and waits until it answers.
startNginx() {
    local map=$1 poort=$2 tls="" schema=http
    if [ "${3:-}" = ssl ]; then
        tls="ssl_certificate $4; ssl_certificate_key $5; ssl_session_cache off; ssl_session_tickets off;"
        schema=https
    fi
    mkdir -p "$map/www" "$map/logs"
    printf 'Hello, World!\n' >"$map/www/index.html"
    cat >"$map/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $map/nginx.pid;
error_log $map/logs/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $map/body;
    proxy_temp_path $map/proxy;
    fastcgi_temp_path $map/fastcgi;
    uwsgi_temp_path $map/uwsgi;
    scgi_temp_path $map/scgi;
    server {
        listen 127.0.0.1:$poort${3:+ ssl};
        $tls
        root $map/www;
        location / { default_type text/plain; }
    }
}
CONF
    "$(command -v nginx || echo /usr/sbin/nginx)" -p "$map" -c "$map/nginx.conf" -e "$map/logs/error.log" &
    NGINX_PID=$!
    for _ in $(seq 50); do curl -skf "$schema://127.0.0.1:$poort/index.html" >/dev/null && break; sleep 0.1; done
}
