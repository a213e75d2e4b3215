#!/usr/bin/env bash
# The abandoned-draft flood, run by hand:
#   bench/baan/run.sh [build-folder]      (default: build)
# Starts the desk (baan_bench_server) with an AI model that takes every connection
# and never answers. Twelve agents, each from an address of its own, post DRAFTS
# (default 9000) AI reply drafts, at most CONCURRENT (default 600) at once, and leave
# each after 0.2 to 1.5 s. Meanwhile three other agents open the queue page and
# visitors the sign-in page, each every 100 ms. Prints the latency of those pages
# (median, 99th percentile, slowest) and their failures, the desk's descriptors,
# sockets in CLOSE-WAIT and resident memory at their highest during the flood, how
# many drafts reached the model, and how long a stop (SIGTERM, 10 s grace) takes
# with the AI lane full of drafts that wait on the model.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
. bench/programmas.sh
bouw "$BUILD" baan_bench_server
BIN=$(programma "$BUILD" bench/baan/baan_bench_server)
ulimit -n "$(ulimit -Hn)"

TMP=$(mktemp -d)
PID=
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

mkdir -p "$TMP/data"
"$BIN" "$TMP/data" 15 >"$TMP/desk.out" 2>"$TMP/desk.err" &
PID=$!
for _ in $(seq 300); do grep -q '^cookie ' "$TMP/desk.out" 2>/dev/null && [ "$(grep -c '^cookie ' "$TMP/desk.out")" -ge 15 ] && break; sleep 0.1; done

DRAFTS=${DRAFTS:-9000} CONCURRENT=${CONCURRENT:-600} python3 - "$PID" "$TMP/desk.out" <<'PY'
import asyncio, os, random, re, signal, statistics, subprocess, sys, time

pid, out = int(sys.argv[1]), sys.argv[2]
lines = open(out).read().split("\n")
port = int(next(l.split()[1] for l in lines if l.startswith("port ")))
ticket = next(l.split()[1] for l in lines if l.startswith("ticket "))
cookies = [l.split(" ", 1)[1] for l in lines if l.startswith("cookie ")]
flood, others = cookies[:12], cookies[12:15]
drafts, concurrent = int(os.environ["DRAFTS"]), int(os.environ["CONCURRENT"])
csrf = "0123456789abcdef" * 3
body = "_csrf=" + csrf

def request(method, path, cookie, address, payload=""):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: {address}\r\n"
    head += f"Cookie: or_csrf={csrf}" + (f"; {cookie}" if cookie else "") + "\r\n"
    head += "Accept: text/html\r\nSec-Fetch-Mode: navigate\r\n"
    if method == "POST":
        head += f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(payload)}\r\n"
    return (head + "Connection: close\r\n\r\n" + payload).encode()

async def fetch(data, timeout):
    r, w = await asyncio.open_connection("127.0.0.1", port)
    try:
        w.write(data)
        await w.drain()
        status = await asyncio.wait_for(r.readline(), timeout)
        return status.decode(errors="replace")
    finally:
        w.close()

answers = {}
async def abandoned(i, gate):
    async with gate:
        data = request("POST", f"/tickets/{ticket}/concept", flood[i % 12], f"10.0.0.{i % 12 + 1}", body)
        try:
            status = await fetch(data, random.uniform(0.2, 1.5))
            key = status.split(" ")[1] if status else "closed"
        except (asyncio.TimeoutError, ConnectionError, OSError):
            key = "left"
        answers[key] = answers.get(key, 0) + 1

latencies, failures = [], {}
async def pages(stop):
    n = 0
    while not stop.is_set():
        n += 1
        for path, cookie, address in (("/wachtrij", others[n % 3], f"10.1.0.{n % 3 + 1}"), ("/login", "", f"10.2.{n % 250}.1")):
            begin = time.monotonic()
            try:
                status = await fetch(request("GET", path, cookie, address), 30)
                latencies.append(time.monotonic() - begin)
                if " 200 " not in status:
                    failures[status.strip()] = failures.get(status.strip(), 0) + 1
            except Exception as e:
                failures[type(e).__name__] = failures.get(type(e).__name__, 0) + 1
        await asyncio.sleep(0.1)

peak = {"fd": 0, "closewait": 0, "rss_kb": 0}
def sample():
    peak["fd"] = max(peak["fd"], len(os.listdir(f"/proc/{pid}/fd")))
    rss = int(re.search(r"VmRSS:\s+(\d+)", open(f"/proc/{pid}/status").read()).group(1))
    peak["rss_kb"] = max(peak["rss_kb"], rss)
    ss = subprocess.run(["ss", "-Htn", "state", "close-wait", f"( sport = :{port} )"], capture_output=True, text=True)
    peak["closewait"] = max(peak["closewait"], len([l for l in ss.stdout.splitlines() if l.strip()]))

async def sampler(stop):
    while not stop.is_set():
        sample()
        await asyncio.sleep(0.25)

async def main():
    stop = asyncio.Event()
    gate = asyncio.Semaphore(concurrent)
    tasks = [asyncio.create_task(pages(stop)), asyncio.create_task(sampler(stop))]
    begin = time.monotonic()
    await asyncio.gather(*(abandoned(i, gate) for i in range(drafts)))
    took = time.monotonic() - begin
    await asyncio.sleep(2)  # what the desk still holds once the flood has passed
    sample()
    stop.set()
    await asyncio.gather(*tasks)
    l = sorted(latencies)
    print(f"flood: {drafts} abandoned drafts from 12 agents in {took:.1f} s; their answers: {dict(sorted(answers.items()))}")
    print(f"other users' pages: {len(l)} answered, median {statistics.median(l)*1000:.1f} ms, "
          f"p99 {l[int(len(l)*0.99)]*1000:.1f} ms, slowest {l[-1]*1000:.1f} ms; not 200: {failures or 'none'}")
    print(f"desk at its highest: {peak['fd']} descriptors, {peak['closewait']} sockets in CLOSE-WAIT, "
          f"{peak['rss_kb']/1024:.0f} MB resident")
    # Fill the AI lane with drafts whose agents stay, then stop.
    held = []
    for i in range(30):
        r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(request("POST", f"/tickets/{ticket}/concept", flood[i % 12], f"10.0.0.{i % 12 + 1}", body))
        held.append(w)
    await asyncio.sleep(1)
    os.kill(pid, signal.SIGTERM)
    # The drafts' agents stay until the desk has stopped.
    while os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split(")")[1].split()[0] != "Z":
        await asyncio.sleep(0.05)

asyncio.run(main())
PY
wait "$PID" || true
PID=
grep -E '^(model|gestopt) ' "$TMP/desk.out" | sed 's/^model /drafts that reached the model: /; s/^gestopt /stop with the AI lane full took: /'
