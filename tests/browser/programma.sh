# Sourced by the browser test scripts: starts the desk for a test.
#
#   startProgramma <orvanta> <data folder> <log file>
#
# starts the program on port 0, so that the kernel hands out the port while the
# program binds it and no other process can take it in between; reads the port
# from the program's first line and waits for /api/health. Sets POORT and PID;
# returns 1 (the log shown) when the program does not come up within 30 s.
startProgramma() {
    local programma=$1 data=$2 log=$3
    "$programma" -data "$data" -port 0 >"$log" 2>&1 &
    PID=$!
    POORT=""
    for _ in $(seq 300); do
        if [ -z "$POORT" ]; then
            POORT=$(sed -n 's|^Orvanta draait op http://localhost:\([0-9]*\) .*|\1|p' "$log")
        fi
        if [ -n "$POORT" ] && curl -fsS -o /dev/null "http://127.0.0.1:$POORT/api/health" 2>/dev/null; then
            return 0
        fi
        kill -0 "$PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "het programma kwam niet op (poort ${POORT:-onbekend}):" >&2
    cat "$log" >&2
    return 1
}
