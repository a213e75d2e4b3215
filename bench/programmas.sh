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
