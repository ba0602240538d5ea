#!/usr/bin/env python3
"""A logged-in client's answers while others send wrong passwords.

Starts vova-sim on loopback and vova-host polling it over Modbus TCP with the
live page and users (--http-config, bcrypt at --cost, plain HTTP). A client
logged in from 127.0.0.1 asks for /api/view every --every seconds on one
kept-alive connection: first for --quiet seconds alone (its idle figure), then
for --seconds while wrong passwords arrive at --rate a second, each on a
connection of its own, from --addresses loopback addresses of their own
(127.0.0.2, ...). Prints the logged-in client's median and 99th-percentile
answer in both phases and their ratio, what every hostile request got (401,
429, 503 or no answer), and the median and largest gap between polling
rounds in both phases; exits 1 when the 99th percentile under attack is
above --most times the idle one or a hostile request went unanswered.

    bench/live-login.py BUILD_DIR [--seconds 60] [--quiet 30] [--rate 20] [--addresses 1]
                                  [--cost 10] [--interval 0.5] [--every 0.1] [--most 2]

Python's crypt makes the hash, not vova-host's code.
"""

import argparse
import base64
import collections
import crypt
import http.client
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def start(args, **kw):
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def auth(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * (len(ordered) - 1) + 0.5))]


def hostile(port, source, header, got, lock):
    """One wrong password on a connection of its own from `source`."""
    status = "no answer"
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
        with s:
            s.sendall((f"GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {header}\r\n"
                       "Connection: close\r\n\r\n").encode())
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            m = re.match(rb"HTTP/1\.1 (\d+)", data)
            if m:
                status = m.group(1).decode()
    except OSError as e:
        status = "no answer (" + type(e).__name__ + ")"
    with lock:
        got[status] += 1


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--quiet", type=float, default=30)
    p.add_argument("--rate", type=float, default=20)
    p.add_argument("--addresses", type=int, default=1)
    p.add_argument("--cost", type=int, default=10)
    p.add_argument("--interval", type=float, default=0.5)
    p.add_argument("--every", type=float, default=0.1)
    p.add_argument("--most", type=float, default=2.0)
    a = p.parse_args()
    tools = os.path.join(a.build, "tools")

    work = tempfile.TemporaryDirectory(prefix="vova-login-")
    config = os.path.join(work.name, "web.yml")
    hashed = crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << a.cost))
    with open(config, "w") as f:
        f.write(f"basic_auth_users:\n  operator: '{hashed}'\n")
    right, wrong = auth("operator", "s3cret"), auth("operator", "guess")

    sim = start([os.path.join(tools, "vova-sim", "vova-sim"), "--tcp", "127.0.0.1:0"])
    host = None
    try:
        sim_port = re.search(r"127\.0\.0\.1:(\d+)", sim.stdout.readline()).group(1)
        host = start([os.path.join(tools, "vova-host", "vova-host"), "--tcp", "127.0.0.1:" + sim_port,
                      "--interval", str(a.interval), "--http", "127.0.0.1:0", "--http-config", config])
        port = None
        rounds = []
        ready = threading.Event()

        def read_host():
            nonlocal port
            for line in host.stdout:
                m = re.search(r"live page on http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    port = int(m.group(1))
                    ready.set()
                elif re.match(r"round \d+: published", line):
                    rounds.append(time.monotonic())

        threading.Thread(target=read_host, daemon=True).start()
        if not ready.wait(30):
            print("live-login: vova-host did not say where its live page is", file=sys.stderr)
            return 2

        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

        def ask():
            began = time.monotonic()
            conn.request("GET", "/api/view", headers={"Authorization": right})
            response = conn.getresponse()
            response.read()
            if response.status != 200:
                raise RuntimeError(f"the logged-in client got {response.status}")
            return time.monotonic() - began

        ask()  # the one login that costs a bcrypt

        def client_for(seconds):
            times = []
            until = time.monotonic() + seconds
            while time.monotonic() < until:
                times.append(ask())
                time.sleep(a.every)
            return times

        quiet_from = len(rounds)
        idle = client_for(a.quiet)
        quiet_rounds = rounds[quiet_from:]

        got = collections.Counter()
        lock = threading.Lock()
        senders = []
        stop = time.monotonic() + a.seconds

        def attack():
            n = 0
            next_at = time.monotonic()
            while next_at < stop:
                source = f"127.0.0.{2 + n % a.addresses}"
                t = threading.Thread(target=hostile, args=(port, source, wrong, got, lock), daemon=True)
                t.start()
                senders.append(t)
                n += 1
                next_at += 1 / a.rate
                time.sleep(max(0.0, next_at - time.monotonic()))

        attack_from = len(rounds)
        attacker = threading.Thread(target=attack)
        attacker.start()
        busy = client_for(a.seconds)
        attacker.join()
        for t in senders:
            t.join(60)
        busy_rounds = rounds[attack_from:]
        conn.close()

        def gaps(times):
            return [b - a_ for a_, b in zip(times, times[1:])] or [float("nan")]

        sent = len(senders)
        answered = sum(n for status, n in got.items() if status in ("401", "429", "503"))
        ratio = percentile(busy, 0.99) / percentile(idle, 0.99)
        print(f"load average at the end: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
        print(f"logged-in client alone: {len(idle)} answers, median {statistics.median(idle) * 1000:.1f} ms, "
              f"99th percentile {percentile(idle, 0.99) * 1000:.1f} ms")
        print(f"logged-in client under {a.rate:g} wrong passwords a second from {a.addresses} address(es): "
              f"{len(busy)} answers, median {statistics.median(busy) * 1000:.1f} ms, "
              f"99th percentile {percentile(busy, 0.99) * 1000:.1f} ms ({ratio:.2f}x idle)")
        print(f"hostile requests: {sent} sent, {answered} answered: " +
              ", ".join(f"{status}: {n}" for status, n in sorted(got.items())))
        qg, bg = gaps(quiet_rounds), gaps(busy_rounds)
        print(f"gap between rounds alone: median {statistics.median(qg) * 1000:.0f} ms, largest {max(qg) * 1000:.0f} ms; "
              f"under attack: median {statistics.median(bg) * 1000:.0f} ms, largest {max(bg) * 1000:.0f} ms "
              f"at a {a.interval * 1000:.0f} ms interval")
        return 0 if ratio <= a.most and answered == sent else 1
    finally:
        for proc in (host, sim):
            if proc is not None:
                proc.terminate()
                proc.wait(10)
        work.cleanup()


if __name__ == "__main__":
    sys.exit(main())
