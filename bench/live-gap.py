#!/usr/bin/env python3
"""The largest gap between polling rounds while the live page's heaviest
requests run back to back.

Starts vova-sim on loopback and vova-host polling it over Modbus TCP with the
live page on, notes when each round's record line reaches vova-host's
standard output, and meanwhile has CLIENTS threads ask, one request after
another, for the whole trend (every series), the view, /metrics, the record
and the page. Prints the rounds seen, the trend's size at the end, the
median and largest gap between rounds and the largest as a ratio of the
interval; exits 1 when that ratio is above --most (1.1).

    bench/live-gap.py BUILD_DIR [--seconds 300] [--interval 0.5] [--clients 2]
"""

import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time


def start(args, **kw):
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--seconds", type=float, default=300)
    p.add_argument("--interval", type=float, default=0.5)
    p.add_argument("--clients", type=int, default=2)
    p.add_argument("--most", type=float, default=1.1)
    a = p.parse_args()
    tools = os.path.join(a.build, "tools")

    sim = start([os.path.join(tools, "vova-sim", "vova-sim"), "--tcp", "127.0.0.1:0"])
    host = None
    try:
        sim_port = re.search(r"127\.0\.0\.1:(\d+)", sim.stdout.readline()).group(1)
        host = start([os.path.join(tools, "vova-host", "vova-host"), "--tcp", "127.0.0.1:" + sim_port,
                      "--interval", str(a.interval), "--format", "json", "--http", "127.0.0.1:0"])
        port = None
        rounds = []  # monotonic time of each record line
        ready = threading.Event()

        def read_host():
            nonlocal port
            for line in host.stdout:
                m = re.search(r"live page on http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    port = int(m.group(1))
                    ready.set()
                elif line.startswith('{"data_id"'):
                    rounds.append(time.monotonic())

        threading.Thread(target=read_host, daemon=True).start()
        if not ready.wait(30):
            print("live-gap: vova-host did not say where its live page is", file=sys.stderr)
            return 2

        names = []
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for _ in range(60):
            conn.request("GET", "/api/view")
            names = [f["name"] for f in json.loads(conn.getresponse().read()).get("feeds", [])]
            if names:
                break
            time.sleep(0.5)
        conn.close()
        every = "in_current_a,in_current_b,in_current_c,in_current_n," + ",".join(names)
        paths = ["/api/trend?series=" + every, "/api/view", "/metrics", "/api/record", "/"]
        stop = time.monotonic() + a.seconds
        sizes = {}
        asked = [0]

        def ask():
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            while time.monotonic() < stop:
                for path in paths:
                    c.request("GET", path)
                    body = c.getresponse().read()
                    sizes[path.split("?")[0]] = len(body)
                    asked[0] += 1
            c.close()

        measured_from = len(rounds)
        clients = [threading.Thread(target=ask) for _ in range(a.clients)]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        seen = rounds[measured_from:]
        gaps = [b - a_ for a_, b in zip(seen, seen[1:])]
        if not gaps:
            print("live-gap: no rounds while the requests ran", file=sys.stderr)
            return 2
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/api/trend?series=in_current_a")
        samples = len(json.loads(conn.getresponse().read())["t"])
        worst = max(gaps)
        print(f"rounds {len(seen)}, requests {asked[0]}, trend {samples} samples, "
              f"whole trend {sizes.get('/api/trend', 0) / 1e6:.2f} MB")
        print(f"gap between rounds: median {statistics.median(gaps) * 1000:.0f} ms, "
              f"largest {worst * 1000:.0f} ms at a {a.interval * 1000:.0f} ms interval "
              f"({worst / a.interval:.3f}x)")
        return 0 if worst <= a.most * a.interval else 1
    finally:
        for proc in (host, sim):
            if proc is not None:
                proc.terminate()
                proc.wait(10)


if __name__ == "__main__":
    sys.exit(main())
