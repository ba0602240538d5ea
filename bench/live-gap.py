#!/usr/bin/env python3
"""The largest gap between polling rounds while the live page's heaviest
requests run back to back.

Starts vova-sim on loopback and vova-host polling it over Modbus TCP with the
live page on, notes when each round's line reaches vova-host's standard
output, first for --quiet seconds with no request (the machine's own noise),
then while CLIENTS processes of their own ask, one request after another,
for the whole trend (every series), the view, /metrics, the record and the
page. Prints the rounds seen, the trend's size at the end, the median and
largest gap between rounds in both phases and the largest under load as a
ratio of the interval; exits 1 when that ratio is above --most (1.1).

    bench/live-gap.py BUILD_DIR [--seconds 300] [--quiet 60] [--interval 0.5] [--clients 2]
                                [--nice N]

The gap also holds the machine's scheduling: the load processes take the
CPU that polling and vova-sim need, so on a busy machine --nice 19 tells a
wait on a reader apart from a wait for a core.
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


def load(port, until, every):
    """One client: the heaviest requests back to back until `until` (Unix
    time); prints how many it made and the whole trend's size."""
    paths = ["/api/trend?series=" + every, "/api/view", "/metrics", "/api/record", "/"]
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    asked, size = 0, 0
    while time.time() < until:
        for path in paths:
            c.request("GET", path)
            body = c.getresponse().read()
            if path.startswith("/api/trend"):
                size = len(body)
            asked += 1
    c.close()
    print(asked, size)
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")  # "-" in a load process
    p.add_argument("--seconds", type=float, default=300)
    p.add_argument("--interval", type=float, default=0.5)
    p.add_argument("--clients", type=int, default=2)
    p.add_argument("--most", type=float, default=1.1)
    p.add_argument("--quiet", type=float, default=60)
    p.add_argument("--nice", type=int, default=0, help="the load processes' niceness")
    p.add_argument("--load", nargs=3, metavar=("PORT", "UNTIL", "SERIES"), help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.load:
        return load(int(a.load[0]), float(a.load[1]), a.load[2])
    tools = os.path.join(a.build, "tools")

    sim = start([os.path.join(tools, "vova-sim", "vova-sim"), "--tcp", "127.0.0.1:0"])
    host = None
    try:
        sim_port = re.search(r"127\.0\.0\.1:(\d+)", sim.stdout.readline()).group(1)
        host = start([os.path.join(tools, "vova-host", "vova-host"), "--tcp", "127.0.0.1:" + sim_port,
                      "--interval", str(a.interval), "--http", "127.0.0.1:0"])
        port = None
        rounds = []  # monotonic time of each round's line
        round_took = []  # how long each round's reads took, as vova-host says (ms)
        ready = threading.Event()

        def read_host():
            nonlocal port
            for line in host.stdout:
                m = re.search(r"live page on http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    port = int(m.group(1))
                    ready.set()
                elif re.match(r"round \d+: published", line):
                    took = re.search(r"reads in ([\d.]+) ms", line)
                    rounds.append(time.monotonic())
                    round_took.append(float(took.group(1)) if took else float("nan"))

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
        quiet_from = len(rounds)
        time.sleep(a.quiet)
        quiet = rounds[quiet_from:]
        measured_from = len(rounds)
        stop = time.time() + a.seconds
        clients = [subprocess.Popen(["nice", "-n", str(a.nice), sys.executable, os.path.abspath(__file__), "-", "--load",
                                     str(port), str(stop), every], stdout=subprocess.PIPE, text=True)
                   for _ in range(a.clients)]
        asked, size = 0, 0
        for c in clients:
            n, s_ = c.communicate()[0].split()
            asked += int(n)
            size = max(size, int(s_))
        seen = rounds[measured_from:]
        gaps = [b - a_ for a_, b in zip(seen, seen[1:])]
        quiet_gaps = [b - a_ for a_, b in zip(quiet, quiet[1:])]
        if not gaps:
            print("live-gap: no rounds while the requests ran", file=sys.stderr)
            return 2
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/api/trend?series=in_current_a")
        samples = len(json.loads(conn.getresponse().read())["t"])
        worst = max(gaps)
        print(f"rounds {len(seen)}, requests {asked}, trend {samples} samples, "
              f"whole trend {size / 1e6:.2f} MB")
        if quiet_gaps:
            print(f"with no request: median {statistics.median(quiet_gaps) * 1000:.0f} ms, "
                  f"largest {max(quiet_gaps) * 1000:.0f} ms ({max(quiet_gaps) / a.interval:.3f}x)")
        over = sum(1 for g in gaps if g > a.most * a.interval)
        p99 = sorted(gaps)[int(0.99 * (len(gaps) - 1))]
        print(f"gap between rounds: median {statistics.median(gaps) * 1000:.0f} ms, "
              f"99th percentile {p99 * 1000:.0f} ms, "
              f"largest {worst * 1000:.0f} ms at a {a.interval * 1000:.0f} ms interval "
              f"({worst / a.interval:.3f}x); {over} of {len(gaps)} above {a.most}x")
        # The late rounds: how much of the lateness the round's own reads
        # (vova-sim's answers over loopback) account for.
        late = sorted(range(len(gaps)), key=lambda i: gaps[i], reverse=True)[:3]
        for i in late:
            print(f"  late by {(gaps[i] - a.interval) * 1000:.0f} ms: that round's reads took "
                  f"{round_took[measured_from + i + 1]:.1f} ms")
        return 0 if worst <= a.most * a.interval else 1
    finally:
        for proc in (host, sim):
            if proc is not None:
                proc.terminate()
                proc.wait(10)


if __name__ == "__main__":
    sys.exit(main())
