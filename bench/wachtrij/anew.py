#!/usr/bin/env python3
"""Read anew over kept connections, as a browser asks: a change of one ticket
through the API, a pause, then the page on a connection that stays open.
Prints one line per page: HTTP status, wall seconds, the desk's CPU ns for it.
With the ticket "-" nothing changes: the same lone pages, kept, for comparison.

anew.py <port> <pid> <session> <ticket> <path> <pages> <pause> <token>...
"""
import glob
import http.client
import random
import sys
import time


def cpu_ns(pid):
    total = 0
    for f in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(f) as s:
                total += int(s.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended between the listing and the reading
    return total


def main():
    port, pid, sessie, ticket, pad = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    pages, pause, tokens = int(sys.argv[6]), float(sys.argv[7]), sys.argv[8:]
    wijzig = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
    lees = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
    adres = lambda net: f"10.{net}.{random.randrange(250)}.{random.randrange(250) + 1}"

    def verander(i):
        if ticket == "-":
            return 200
        wijzig.request("PATCH", f"/api/v1/tickets/{ticket}", body=f'{{"prioriteit":{i % 3 + 1}}}',
                       headers={"Authorization": "Bearer " + tokens[i % len(tokens)],
                                "Content-Type": "application/json", "X-Forwarded-For": adres(9)})
        antwoord = wijzig.getresponse()
        antwoord.read()
        return antwoord.status

    for i in range(pages):
        status = verander(i)
        if status != 200:
            print(f"{status} 0 0")
            continue
        time.sleep(pause)
        voor, begin = cpu_ns(pid), time.monotonic()
        lees.request("GET", pad, headers={"Cookie": "or_sessie=" + sessie, "X-Forwarded-For": adres(8)})
        pagina = lees.getresponse()
        pagina.read()
        duur, na = time.monotonic() - begin, cpu_ns(pid)
        print(f"{pagina.status} {duur:.6f} {na - voor}")

if __name__ == "__main__":
    main()
