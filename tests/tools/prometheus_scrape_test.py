#!/usr/bin/env python3
"""vova-host's /metrics as a Prometheus user meets it: Debian's promtool
finds nothing to say about the text, of a cabinet that answers and of one
that stopped (its readings left out), it comes gzip-compressed to a client
that asks, and a real Prometheus on loopback (which asks for gzip) scrapes
vova-host and answers a query for one cabinet's feed-out current, while a
second job of it that asks for feed_outs=off gets the readings without the
feed-out positions' series.

    prometheus_scrape_test.py VOVA_SIM VOVA_HOST

Prints '4 passed, 0 failed' (or what failed) and exits 0 only when all hold.
"""

import gzip
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

LIMIT = 60  # seconds for anything to come up


def get(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.read().decode()


# The programs started, as (process, output file): a wait ends as soon as
# one of them that ran when it began has ended, saying how.
STARTED = []


def ended_since(running):
    for proc, out in running:
        if proc.poll() is not None:
            with open(out, encoding="utf-8", errors="replace") as f:
                print(f"{proc.args[0]} ended with status {proc.returncode} while waiting:\n{f.read()[-2000:]}")
            return True
    return False


def eventually(check, limit=LIMIT):
    deadline = time.monotonic() + limit
    running = [(proc, out) for proc, out in STARTED if proc.poll() is None]
    while time.monotonic() < deadline:
        try:
            result = check()
            if result:
                return result
        except OSError:
            pass
        if ended_since(running):
            return None
        time.sleep(0.3)
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def first_line_match(path, pattern):
    def look():
        with open(path, encoding="utf-8", errors="replace") as f:
            m = re.search(pattern, f.read())
        return m and m.group(1)
    return eventually(look)


def main(sim_program, host_program):
    for tool in ("prometheus", "promtool"):
        if shutil.which(tool) is None:
            print(f"prometheus_scrape_test: {tool} is missing (Debian's prometheus package; "
                  "scripts/ensure-packages.sh installs it)")
            print("0 passed, 4 failed")
            return 1
    work = tempfile.mkdtemp(prefix="vova-prometheus-")
    procs = []

    def start(args, name):
        out = open(os.path.join(work, name + ".out"), "w")
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
        procs.append(proc)
        STARTED.append((proc, os.path.join(work, name + ".out")))
        return os.path.join(work, name + ".out")

    passed = failed = 0
    try:
        sim_out = start([sim_program, "--tcp", "127.0.0.1:0"], "sim")
        sim_port = first_line_match(sim_out, r"127\.0\.0\.1:(\d+)")
        # One round, then none for an hour: the readings stay as Prometheus
        # and the page see them.
        host_out = start([host_program, "--tcp", f"127.0.0.1:{sim_port}", "--interval", "3600",
                          "--name", "west", "--http", "127.0.0.1:0"], "host")
        port = first_line_match(host_out, r"live page on http://127\.0\.0\.1:(\d+)/")
        base = f"http://127.0.0.1:{port}"
        view = eventually(lambda: (lambda v: v if v.get("has_record") else None)(
            json.loads(get(base + "/api/view"))))
        if not view:
            print("prometheus_scrape_test: vova-host showed no record")
            return 1

        # A second cabinet that gave a record and stopped answering: down.
        gone_sim = start([sim_program, "--tcp", "127.0.0.1:0"], "gone-sim")
        gone_sim_proc = procs[-1]
        gone_sim_port = first_line_match(gone_sim, r"127\.0\.0\.1:(\d+)")
        gone_out = start([host_program, "--tcp", f"127.0.0.1:{gone_sim_port}", "--interval", "0.5",
                          "--timeout", "300", "--retries", "0", "--name", "gone",
                          "--http", "127.0.0.1:0"], "gone-host")
        gone_port = first_line_match(gone_out, r"live page on http://127\.0\.0\.1:(\d+)/")
        gone_base = f"http://127.0.0.1:{gone_port}"
        up = 'vova_cabinet_up{cabinet="gone"} '
        eventually(lambda: up + "1" in get(gone_base + "/metrics"))
        gone_sim_proc.terminate()
        gone_sim_proc.wait(10)
        gone = eventually(lambda: (lambda m: m if up + "0" in m else None)(get(gone_base + "/metrics")))

        # promtool's lint of the exposition: names, units, HELP and TYPE.
        metrics = get(base + "/metrics")
        problems = []
        for name, text in (("west", metrics), ("gone", gone)):
            if not text or "vova_record_timestamp_seconds" not in text:
                problems.append(f"{name}: no metrics of a cabinet with a record: {text!r}")
                continue
            lint = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                                  capture_output=True)
            if lint.returncode != 0 or lint.stdout.strip() or lint.stderr.strip():
                problems.append(f"{name}: " + lint.stdout + lint.stderr)
        if not problems:
            passed += 1
        else:
            failed += 1
            print("FAILED promtool check metrics:\n" + "\n".join(problems))

        # Asked for gzip, as Prometheus always asks, /metrics comes compressed
        # and inflates to the same readings.
        asked = urllib.request.Request(base + "/metrics", headers={"Accept-Encoding": "gzip"})
        with urllib.request.urlopen(asked, timeout=10) as answer:
            encoding = answer.headers.get("Content-Encoding")
            vary = answer.headers.get("Vary") or ""
            sent = answer.read()
        feeds = lambda text: sorted(line for line in text.splitlines()
                                    if line.startswith("vova_feed_current_amperes{"))
        inflated = gzip.decompress(sent).decode() if encoding == "gzip" else ""
        if (encoding == "gzip" and "Accept-Encoding" in vary and len(sent) < len(metrics) and
                feeds(metrics) and feeds(inflated) == feeds(metrics)):
            passed += 1
        else:
            failed += 1
            print(f"FAILED /metrics with gzip: Content-Encoding {encoding!r}, Vary {vary!r}, "
                  f"{len(sent)} bytes against {len(metrics)}")

        # A Prometheus scraping vova-host answers for one cabinet's feed-out
        # current what the page shows.
        prom_port = free_port()
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n"
                    "scrape_configs:\n  - job_name: vova\n"
                    f"    static_configs:\n      - targets: ['127.0.0.1:{port}']\n"
                    "  - job_name: vova_readings\n    params: {feed_outs: [off]}\n"
                    f"    static_configs:\n      - targets: ['127.0.0.1:{port}']\n")
        start(["prometheus", f"--config.file={config}",
               f"--storage.tsdb.path={os.path.join(work, 'tsdb')}",
               f"--web.listen-address=127.0.0.1:{prom_port}"], "prometheus")
        def ask(query):
            url = (f"http://127.0.0.1:{prom_port}/api/v1/query?" +
                   urllib.parse.urlencode({"query": query}))
            return json.loads(get(url))["data"]["result"]

        query = 'vova_feed_current_amperes{cabinet="west",position="Q1F2"}'

        def answered():
            return ask(query) or None
        result = eventually(answered)
        shown = next(f["current"] for f in view["feeds"] if f["name"] == "Q1F2")
        as_float = lambda x: struct.unpack("f", struct.pack("f", x))[0]
        if (result and len(result) == 1 and result[0]["metric"]["job"] == "vova" and
                as_float(float(result[0]["value"][1])) == as_float(shown)):
            passed += 1
        else:
            failed += 1
            print(f"FAILED Prometheus query {query}: {result!r}, the page shows {shown}")
            with open(os.path.join(work, "prometheus.out")) as f:
                print(f.read()[-2000:])

        # The job that asks for feed_outs=off has the cabinet's readings
        # and none of its feed-out series.
        kept = eventually(lambda: ask('count({job="vova_readings",__name__="vova_current_amperes"})') or None)
        left = ask('count({job="vova_readings",__name__=~"vova_feed_.*"})')
        if kept and int(kept[0]["value"][1]) > 0 and not left:
            passed += 1
        else:
            failed += 1
            print(f"FAILED the feed_outs=off job: readings {kept!r}, feed-out series {left!r}")
    finally:
        for proc in reversed(procs):
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
