#!/usr/bin/env python3
"""What a page and a normal client get while other hosts misbehave.

Starts vova-host on a simulated cabinet (--simulate, --interval 0.5) with the
live page, then for --seconds runs at once:
  - --streams update-stream clients from 127.0.0.2 that never read (a small
    receive buffer), each reconnecting as soon as the server has closed it;
  - --idle idle sockets from 127.0.0.3 that send nothing, each reconnecting
    as soon as the server has closed it (checked every --check seconds);
  - a real page from 127.0.0.1 that opens the update stream every 2 s and
    counts whether it got the stream and its first update within 5 s;
  - a normal client from 127.0.0.1 asking for /api/view every 0.1 s, each
    request on a connection of its own, counting the 200 answers.
Prints what the page and the normal client got and the hostile clients'
reconnections; exits 1 unless the page got every stream and the normal
client at least 99% of its answers.

    bench/live-fair.py BUILD_DIR [--seconds 60] [--streams 20] [--idle 300] [--check 0.5]
"""

import argparse
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

ESTABLISHED = 1


def closed_by_server(s):
    """Whether the server has closed `s` (TCP state no longer ESTABLISHED),
    without reading from it."""
    try:
        state = struct.unpack("B", s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1))[0]
    except OSError:
        return True
    return state != ESTABLISHED


def connect(port, source, receive_buffer=0):
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((source, 0))
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    return s


def request(port, source, target, until_text=None, limit=5.0):
    """Status of GET target from `source` (0: none); with `until_text`,
    whether that text came within `limit`."""
    s = connect(port, source)
    if s is None:
        return 0, False
    with s:
        s.settimeout(limit)
        try:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            data = b""
            deadline = time.monotonic() + limit
            while time.monotonic() < deadline:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                if until_text and until_text in data:
                    break
        except OSError:
            pass
    m = re.match(rb"HTTP/1\.1 (\d+)", data)
    return (int(m.group(1)) if m else 0), bool(until_text and until_text in data)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--streams", type=int, default=20)
    p.add_argument("--idle", type=int, default=300)
    p.add_argument("--check", type=float, default=0.5)
    a = p.parse_args()
    host = subprocess.Popen([os.path.join(a.build, "tools", "vova-host", "vova-host"), "--simulate",
                             "--rounds", "0", "--interval", "0.5", "--http", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        port = None
        for line in host.stdout:
            m = re.search(r"live page on http://127\.0\.0\.1:(\d+)/", line)
            if m:
                port = int(m.group(1))
                break
        if port is None:
            print("live-fair: vova-host did not say where its live page is", file=sys.stderr)
            return 2
        threading.Thread(target=lambda: [None for _ in host.stdout], daemon=True).start()
        stop = time.monotonic() + a.seconds
        reconnects = {"streams": 0, "idle": 0}

        def hold(kind, count, source, first, receive_buffer):
            sockets = [None] * count
            while time.monotonic() < stop:
                for i in range(count):
                    if sockets[i] is not None and not closed_by_server(sockets[i]):
                        continue
                    if sockets[i] is not None:
                        sockets[i].close()
                        reconnects[kind] += 1
                    sockets[i] = connect(port, source, receive_buffer)
                    if sockets[i] is not None and first:
                        try:
                            sockets[i].sendall(first)
                        except OSError:
                            pass
                time.sleep(a.check)
            for s in sockets:
                if s is not None:
                    s.close()

        page = {"asked": 0, "streamed": 0, "statuses": {}}

        def real_page():
            while time.monotonic() < stop:
                status, got = request(port, "127.0.0.1", "/events", b"event: round")
                page["asked"] += 1
                page["streamed"] += got
                page["statuses"][status] = page["statuses"].get(status, 0) + 1
                time.sleep(2)

        normal = {"asked": 0, "ok": 0}

        def normal_client():
            while time.monotonic() < stop:
                status, _ = request(port, "127.0.0.1", "/api/view")
                normal["asked"] += 1
                normal["ok"] += status == 200
                time.sleep(0.1)

        threads = [threading.Thread(target=hold, args=("streams", a.streams, "127.0.0.2",
                                                        b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 4096)),
                   threading.Thread(target=hold, args=("idle", a.idle, "127.0.0.3", None, 0)),
                   threading.Thread(target=real_page), threading.Thread(target=normal_client)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(f"load average at the end: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
        print(f"{a.streams} never-reading streams from 127.0.0.2: {reconnects['streams']} reconnections; "
              f"{a.idle} idle sockets from 127.0.0.3: {reconnects['idle']} reconnections")
        print(f"real page from 127.0.0.1: its stream and first update {page['streamed']} of {page['asked']} times "
              f"(statuses {dict(sorted(page['statuses'].items()))})")
        share = normal["ok"] / normal["asked"] if normal["asked"] else 0
        print(f"normal client from 127.0.0.1: {normal['ok']} of {normal['asked']} answered 200 ({share:.1%})")
        return 0 if page["streamed"] == page["asked"] and share >= 0.99 else 1
    finally:
        host.terminate()
        host.wait(10)


if __name__ == "__main__":
    sys.exit(main())
