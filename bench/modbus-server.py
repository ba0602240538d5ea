#!/usr/bin/env python3
"""Requests a second that vova-host's Modbus server answers, and the largest
gap between polling rounds while it does.

Starts vova-sim on loopback and vova-host polling it over Modbus TCP with
--modbus-server on, notes when each round's line reaches vova-host's standard
output, first for --quiet seconds with no master (the machine's own noise),
then for --seconds with each count of masters in turn (1, 16 and 64 by
default): each master a connection of its own asking for 125 registers at
700 again as soon as its answer has come (one request outstanding per
connection), the masters spread over --processes load processes, and at most
16 of them from one loopback address (the server's bound per address).
Prints for each count the requests answered a second, any request not
answered with the registers, and the median and largest gap between rounds,
the largest as a ratio of the interval; exits 1 when a master got anything
but the registers.

    bench/modbus-server.py BUILD_DIR [--seconds 60] [--quiet 20] [--interval 0.5]
                                     [--clients 1,16,64] [--processes 2] [--nice N]
"""

import argparse
import os
import re
import selectors
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

REQUEST_START, REQUEST_COUNT = 700, 125


def start(args, **kw):
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def load(port, until, first, count):
    """`count` masters, the i-th from 127.0.0.(1 + (first + i) // 16), each
    asking again as soon as it is answered, until `until` (Unix time);
    prints the requests answered with the registers and the others."""
    reply_size = 9 + 2 * REQUEST_COUNT
    sel = selectors.DefaultSelector()
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.%d" % (1 + (first + i) // 16), 0))
        s.connect(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sel.register(s, selectors.EVENT_READ, bytearray())
    transaction = 0
    answered = refused = 0

    def ask(s):
        nonlocal transaction
        transaction = (transaction + 1) & 0xFFFF
        s.sendall(struct.pack(">HHHBBHH", transaction, 0, 6, 1, 3, REQUEST_START, REQUEST_COUNT))

    for key in list(sel.get_map().values()):
        ask(key.fileobj)
    while time.time() < until:
        for key, _ in sel.select(timeout=1):
            got = key.fileobj.recv(65536)
            if not got:
                print(answered, refused + 1)
                return 1
            buf = key.data
            buf += got
            while len(buf) >= 6:
                size = 6 + struct.unpack(">H", buf[4:6])[0]
                if len(buf) < size:
                    break
                if size == reply_size and buf[7] == 3:
                    answered += 1
                else:
                    refused += 1
                del buf[:size]
                ask(key.fileobj)
    print(answered, refused)
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")  # "-" in a load process
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--quiet", type=float, default=20)
    p.add_argument("--interval", type=float, default=0.5)
    p.add_argument("--clients", default="1,16,64")
    p.add_argument("--processes", type=int, default=2)
    p.add_argument("--nice", type=int, default=0, help="the load processes' niceness")
    p.add_argument("--load", nargs=4, metavar=("PORT", "UNTIL", "FIRST", "COUNT"), help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.load:
        return load(int(a.load[0]), float(a.load[1]), int(a.load[2]), int(a.load[3]))
    tools = os.path.join(a.build, "tools")

    sim = start([os.path.join(tools, "vova-sim", "vova-sim"), "--tcp", "127.0.0.1:0"])
    host = None
    try:
        sim_port = re.search(r"127\.0\.0\.1:(\d+)", sim.stdout.readline()).group(1)
        host = start([os.path.join(tools, "vova-host", "vova-host"), "--tcp", "127.0.0.1:" + sim_port,
                      "--interval", str(a.interval), "--modbus-server", "127.0.0.1:0"])
        port = None
        rounds = []  # monotonic time of each round's line
        ready = threading.Event()

        def read_host():
            nonlocal port
            for line in host.stdout:
                m = re.search(r"Modbus server on 127\.0\.0\.1:(\d+)", line)
                if m:
                    port = int(m.group(1))
                    ready.set()
                elif re.match(r"round \d+: published", line):
                    rounds.append(time.monotonic())

        threading.Thread(target=read_host, daemon=True).start()
        if not ready.wait(30):
            print("modbus-server: vova-host did not say where its Modbus server is", file=sys.stderr)
            return 2

        def gaps_of(times):
            return [b - a_ for a_, b in zip(times, times[1:])]

        def gap_text(gaps):
            worst = max(gaps)
            return (f"median gap {statistics.median(gaps) * 1000:.0f} ms, largest "
                    f"{worst * 1000:.0f} ms ({worst / a.interval:.3f}x the {a.interval * 1000:.0f} ms interval)")

        quiet_from = len(rounds)
        time.sleep(a.quiet)
        quiet = gaps_of(rounds[quiet_from:])
        if quiet:
            print(f"no master, {a.quiet:.0f} s: {len(quiet) + 1} rounds, {gap_text(quiet)}")
        status = 0
        for clients in (int(c) for c in a.clients.split(",")):
            processes = max(1, min(a.processes, clients))
            measured_from = len(rounds)
            began = time.time()
            stop = began + a.seconds
            share = [clients // processes + (1 if i < clients % processes else 0) for i in range(processes)]
            loads = []
            first = 0
            for n in share:
                loads.append(subprocess.Popen(
                    ["nice", "-n", str(a.nice), sys.executable, os.path.abspath(__file__), "-", "--load",
                     str(port), str(stop), str(first), str(n)], stdout=subprocess.PIPE, text=True))
                first += n
            answered = refused = 0
            for proc in loads:
                out = proc.communicate()[0].split()
                answered += int(out[0])
                refused += int(out[1])
            took = time.time() - began
            gaps = gaps_of(rounds[measured_from:])
            if refused:
                status = 1
            print(f"{clients} masters ({processes} processes): {answered / took:,.0f} requests a second "
                  f"of {REQUEST_COUNT} registers, {refused} not answered with them; "
                  + (gap_text(gaps) if gaps else "no rounds"))
        return status
    finally:
        for proc in (host, sim):
            if proc is not None:
                proc.terminate()
                proc.wait(10)


if __name__ == "__main__":
    sys.exit(main())
