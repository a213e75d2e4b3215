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

# laadScript <file> <session>: the wrk script that signs in with the session and gives
# each request its own client address (the bench data folders set the desk "behind a
# proxy"), so that the per-address request limit does not shape the figures.
laadScript() {
    cat >"$1" <<LUA
wrk.headers["Cookie"] = "or_sessie=$2"
request = function()
    wrk.headers["X-Forwarded-For"] = string.format("10.%d.%d.%d", math.random(0, 255), math.random(0, 255), math.random(1, 254))
    return wrk.format(nil, nil)
end
LUA
}
