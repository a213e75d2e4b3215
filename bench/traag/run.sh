#!/usr/bin/env bash
# Slow and greedy clients against the desk itself, run by hand:
#   bench/traag/run.sh [build-folder]      (default: build)
# Starts orvanta on 127.0.0.1 with HTTPS on (its own certificate) and runs, one after
# the other, each attack at full size while an honest visitor from an address of its
# own asks for the sign-in page every PAUSE seconds (default 0.25) for PROBE seconds
# (default 20):
#   slow body   10 addresses x 1,000 "POST /login" with Content-Length 5000, a byte every 10 s
#   slow head   10 addresses x 1,000 heads, a header line every 5 s
#   tls body    17 addresses x 256 of the slow body over TLS (the visitor over TLS too)
#   half-open   80 addresses x 16 silent TLS connections, each reopened as soon as it is closed
#   parked      150 "POST /meld" from one address, 12 MiB less a byte each, the last byte held back
# An attacker reopens every connection the desk closes. Per attack it prints the
# visitor's answers (answered of asked, the slowest), and for "parked" how many bodies
# the desk refused and how much of them it holds on disk at most.
# PROGRAMMAS=<folder> runs the orvanta found there (an older build, for the figures before).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
. bench/programmas.sh
bouw "$BUILD" orvanta
BIN=$(programma "$BUILD" orvanta)
ulimit -n "$(ulimit -Hn)"

TMP=$(mktemp -d)
PID=
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

PORT=$(vrijePoort)
TLSPORT=$(vrijePoort)
# A first start makes the data folder; HTTPS with the desk's own certificate is switched on in it.
startDesk "$BIN" "$TMP/data" "$PORT" "$TMP/desk1.log"
kill "$PID"
wait "$PID" 2>/dev/null || true
DB=$(find "$TMP/data" -maxdepth 1 -name '*.db' | head -1)

sqlite3 "$DB" "INSERT OR REPLACE INTO settings (key, value) VALUES ('https_bron', 'eigen'), ('https_namen', '127.0.0.1'), ('https_poort', '$TLSPORT')"
TMPDIR="$TMP" startDesk "$BIN" "$TMP/data" "$PORT" "$TMP/desk.log"
for _ in $(seq 100); do curl -skf "https://127.0.0.1:$TLSPORT/api/health" >/dev/null && break; sleep 0.1; done

PROBE=${PROBE:-20} PAUSE=${PAUSE:-0.25} python3 - "$PID" "$PORT" "$TLSPORT" <<'PY'
import asyncio, os, ssl, sys, time

pid, port, tlsport = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
probe, pause = float(os.environ["PROBE"]), float(os.environ["PAUSE"])
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
HONEST = "127.0.0.250"

def spooled_bytes():
    """What the desk holds in deleted (spooled) files."""
    total = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").endswith("(deleted)"):
                total += os.stat(f"/proc/{pid}/fd/{fd}").st_size
        except OSError:
            pass
    return total

def visitor(tls):
    """The honest visitor, in a process of its own so that the attackers' loop does not slow
    it: a sign-in page on a new connection every `pause` seconds. Prints seconds per answer,
    or "fout <reason>"."""
    code = r'''
import socket, ssl, sys, time
port, tls, probe, pause, address = int(sys.argv[1]), sys.argv[2] == "1", float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
end = time.monotonic() + probe
while time.monotonic() < end:
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(address, 0))
        if tls:
            s = ctx.wrap_socket(s)
        s.sendall(b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            k = s.recv(65536)
            if not k:
                break
            data += k
        s.close()
        print(f"{time.monotonic() - start:.4f}" if data.startswith(b"HTTP/1.1 200") else f"fout {data[:40]!r}", flush=True)
    except Exception as e:
        print(f"fout {type(e).__name__} {time.monotonic() - start:.2f}s", flush=True)
    time.sleep(pause)
'''
    return asyncio.create_subprocess_exec(sys.executable, "-c", code, str(tlsport if tls else port), "1" if tls else "0",
                                          str(probe), str(pause), HONEST, stdout=asyncio.subprocess.PIPE)

class Attack:
    def __init__(self, reopen):
        self.reopen = reopen  # seconds before a closed connection is opened again
        self.stop = False
        self.opened = 0
        self.refused = 0
        self.peak = 0

    async def keep(self, open_one, trickle, every):
        """One attacker's connection: opened again whenever the desk closes it."""
        while not self.stop:
            try:
                r, w = await open_one()
                self.opened += 1
                while not self.stop:
                    if r.at_eof() or w.is_closing():
                        break
                    await trickle(w)
                    try:
                        data = await asyncio.wait_for(r.read(1024), every)
                        if data.startswith(b"HTTP/1.1 503") or data.startswith(b"HTTP/1.1 413"):
                            self.refused += 1
                        if not data:
                            break
                    except asyncio.TimeoutError:
                        pass
                w.close()
            except Exception:
                pass
            await asyncio.sleep(self.reopen)

def slow(head, line, every, tls=False):
    def make(address):
        async def open_one():
            r, w = await asyncio.open_connection("127.0.0.1", tlsport if tls else port,
                                                 ssl=ctx if tls else None, local_addr=(address, 0))
            w.write(head)
            return r, w
        async def trickle(w):
            w.write(line)
            await w.drain()
        return open_one, trickle, every
    return make

def silent(address):
    async def open_one():
        return await asyncio.open_connection("127.0.0.1", tlsport, local_addr=(address, 0))
    async def trickle(w):
        pass
    return open_one, trickle, 1.0

def parked(address):
    length = 12 * 1024 * 1024 - 1
    piece = b"x" * 65536
    async def open_one():
        r, w = await asyncio.open_connection("127.0.0.1", port, local_addr=(address, 0))
        w.write(b"POST /meld HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n"
                b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % length)
        left = length - 1  # the last byte is held back
        while left > 0 and not r.at_eof():
            w.write(piece[:min(left, len(piece))])
            left -= min(left, len(piece))
            await w.drain()
        return r, w
    async def trickle(w):
        pass
    return open_one, trickle, 5.0

async def run(name, make, addresses, per_address, tls_visitor=False, settle=8, reopen=1.0):
    attack = Attack(reopen)
    tasks = []
    for a in range(addresses):
        address = f"127.0.{1 + a // 200}.{2 + a % 200}"
        for _ in range(per_address):
            tasks.append(asyncio.create_task(attack.keep(*make(address))))
        await asyncio.sleep(0)
    await asyncio.sleep(settle)
    watch = asyncio.create_task(peak(attack))
    proc = await visitor(tls_visitor)
    out, _ = await proc.communicate()
    lines = out.decode().split("\n")
    answers = [(not l.startswith("fout"), float(l) if not l.startswith("fout") else 0.0) for l in lines if l]
    reasons = sorted({l for l in lines if l.startswith("fout")})
    attack.stop = True
    watch.cancel()
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    ok = [t for good, t in answers if good]
    slowest = max(ok) if ok else 0
    line = f"  {name:10} visitor answered {len(ok):4} of {len(answers):4}, slowest answer {slowest * 1000:8.1f} ms"
    if reasons:
        line += f" (failures: {'; '.join(reasons[:2])})"
    if name == "parked":
        line += f"; refused {attack.refused} of {attack.opened} bodies, on disk at most {attack.peak / 2**20:.0f} MiB"
    print(line, flush=True)
    await asyncio.sleep(12)  # the desk lets go of what is left

async def peak(attack):
    while True:
        attack.peak = max(attack.peak, spooled_bytes())
        await asyncio.sleep(0.5)

async def main():
    print(f"desk pid {pid}: honest visitor every {pause} s for {probe} s under each attack", flush=True)
    await run("slow body", slow(b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                               b"Content-Length: 5000\r\n\r\n", b"x", 10), 10, 1000)
    await run("slow head", slow(b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"X-Traag: 1\r\n", 5), 10, 1000)
    await run("tls body", slow(b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              b"Content-Length: 5000\r\n\r\n", b"x", 10, tls=True), 17, 256, tls_visitor=True)
    await run("half-open", silent, 80, 16, tls_visitor=True, reopen=0)
    await run("parked", parked, 1, 150, settle=20)

asyncio.run(main())
PY
