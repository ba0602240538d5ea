#!/usr/bin/env python3
"""A site of many cabinets run for minutes, through the programs: its memory
over time, its CPU, and its /metrics.

  bench/site-256.py BUILD [MINUTES] [LINES] [UNITS] [--all-outputs] [--prometheus]

LINES Modbus TCP lines (default 16), each a vova-sim on loopback serving units
1..UNITS (default 16), every cabinet at a 1 s interval, the live page on
(`http` in the site file); with --all-outputs every output besides: records,
alarm log, history and MQTT to a mosquitto on loopback. vova-host's resident set (VmRSS) and CPU time are
read from /proc every 10 s for MINUTES (default 10); the table gives them by
the minute, then the slope of the resident set over the run's second half
(least squares), the CPU in cores, and /metrics as Prometheus gets it (asked
for gzip) and as it is, each asked five times, with the median time to serve
it and the first. The rounds come
from vova-host's own statistics at the end. Then the floor on the same
simulators: bench/scale/vova_floor_master doing the same cabinets' 26 reads
an interval and nothing else, for a minute (or the run's length if shorter),
and vova-host's CPU a cabinet round against it. Last, the site's overview
(/api/cabinets) with the time it took.

With --prometheus a real Prometheus (Debian's) scrapes the site's /metrics
every 15 s (its default) from the start, beside vova-host: at the end its own
figures of those scrapes are asked of it (how many, each one's time and
samples) and one cabinet's feed-out current. Its work is in the run's CPU
figures then: the scrape is measured, not the round.

bench/site-sizes.sh runs it for 1, 64 and 256 cabinets in turn.
"""
import gzip, json, os, re, signal, socket, subprocess, sys, tempfile, time, urllib.parse, urllib.request

all_outputs = "--all-outputs" in sys.argv
scraped = "--prometheus" in sys.argv
argv = [a for a in sys.argv if a not in ("--all-outputs", "--prometheus")]
build = argv[1] if len(argv) > 1 else "build/native"
minutes = float(argv[2]) if len(argv) > 2 else 10
lines = int(argv[3]) if len(argv) > 3 else 16
units = int(argv[4]) if len(argv) > 4 else 16
host = os.path.join(build, "tools/vova-host/vova-host")
sim = os.path.join(build, "tools/vova-sim/vova-sim")
floor_master = os.path.join(build, "bench/scale/vova_floor_master")
work = tempfile.mkdtemp(prefix="vova-site-256-")
procs = []


def start_sim(name):
    out = open(os.path.join(work, name + ".out"), "w+")
    args = [sim, "--tcp", "127.0.0.1:0"] + sum((["--unit", str(u)] for u in range(1, units + 1)), [])
    proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
    procs.append(proc)
    for _ in range(200):
        out.seek(0)
        m = re.search(r"Modbus TCP on ([^,\s]+)", out.read())
        if m:
            return m.group(1)
        time.sleep(0.05)
    raise SystemExit("vova-sim did not start")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_figures(pid):
    """(resident KiB, CPU seconds) of a running process."""
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return rss, (int(fields[11]) + int(fields[12])) / ticks


def fetch(url, gzip_asked):
    request = urllib.request.Request(url, headers={"Accept-Encoding": "gzip"} if gzip_asked else {})
    began = time.monotonic()
    with urllib.request.urlopen(request, timeout=60) as answer:
        body = answer.read()
        encoding = answer.headers.get("Content-Encoding")
    return body, encoding, time.monotonic() - began


try:
    endpoints = [start_sim("sim-%d" % l) for l in range(1, lines + 1)]
    port = free_port()
    site = os.path.join(work, "site.yaml")
    with open(site, "w") as f:
        f.write("http: 127.0.0.1:%d\n" % port)
        if all_outputs:
            broker_port = free_port()
            procs.append(subprocess.Popen(["mosquitto", "-p", str(broker_port)], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
            time.sleep(0.5)
            f.write("records: %s\nalarm-log: %s\nhistory: %s\n" % (
                os.path.join(work, "records"), os.path.join(work, "alarms.jsonl"),
                os.path.join(work, "history.sqlite")))
            f.write("mqtt: {url: \"mqtt://127.0.0.1:%d\", queue: %s}\n" % (
                broker_port, os.path.join(work, "mqtt-queue.sqlite")))
            os.makedirs(os.path.join(work, "records"))
        f.write("lines:\n")
        for l, endpoint in enumerate(endpoints, 1):
            f.write("  l%d: {tcp: \"%s\"}\n" % (l, endpoint))
        f.write("cabinets:\n")
        for l in range(1, lines + 1):
            for u in range(1, units + 1):
                f.write("  - {name: c%d-%d, line: l%d, unit: %d, interval: 1}\n" % (l, u, l, u))
    out = open(os.path.join(work, "host.out"), "w+")
    load_before = os.getloadavg()
    vh = subprocess.Popen([host, "--site", site, "-q", "--format", "json"], stdout=out,
                          stderr=subprocess.STDOUT)
    procs.append(vh)
    began = time.monotonic()
    if scraped:
        prom_port = free_port()
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 15s\n  scrape_timeout: 10s\n"
                    "scrape_configs:\n  - job_name: vova\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % port)
        procs.append(subprocess.Popen(
            ["prometheus", "--config.file=" + os.path.join(work, "prometheus.yml"),
             "--storage.tsdb.path=" + os.path.join(work, "tsdb"),
             "--web.listen-address=127.0.0.1:%d" % prom_port],
            stdout=open(os.path.join(work, "prometheus.out"), "w"), stderr=subprocess.STDOUT))
    samples = []  # (seconds, rss KiB, cpu s)
    while time.monotonic() - began < minutes * 60:
        time.sleep(10)
        if vh.poll() is not None:
            out.seek(0)
            raise SystemExit("vova-host ended: " + out.read()[-2000:])
        rss, cpu = proc_figures(vh.pid)
        samples.append((time.monotonic() - began, rss, cpu))
    base = "http://127.0.0.1:%d" % port
    # Each asked five times: the first answer of a run also pays for the
    # room its text takes.
    zipped_times, plain_times = [], []
    for _ in range(5):
        zipped, encoding, took = fetch(base + "/metrics", True)
        zipped_times.append(took)
        plain, _, took = fetch(base + "/metrics", False)
        plain_times.append(took)
    overview, _, overview_s = fetch(base + "/api/cabinets", False)
    if encoding == "gzip":
        assert gzip.decompress(zipped).count(b"\n") > 0
    scrapes = None
    if scraped:
        def query(q):
            url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (prom_port, urllib.parse.quote(q))
            with urllib.request.urlopen(url, timeout=30) as answer:
                result = json.load(answer)["data"]["result"]
            return float(result[0]["value"][1]) if result else float("nan")
        span = "%ds" % int(minutes * 60)
        scrapes = {
            "count": query('count_over_time(up{job="vova"}[%s])' % span),
            "up": query('sum_over_time(up{job="vova"}[%s])' % span),
            "mean_s": query('avg_over_time(scrape_duration_seconds{job="vova"}[%s])' % span),
            "max_s": query('max_over_time(scrape_duration_seconds{job="vova"}[%s])' % span),
            "samples": query('scrape_samples_scraped{job="vova"}'),
            "current": query('vova_feed_current_amperes{cabinet="c%d-%d",position="Q1F1"}' % (lines, units)),
        }
    vh.send_signal(signal.SIGINT)
    vh.wait(60)
    out.seek(0)
    rounds = failed = 0
    for line in out.read().splitlines():
        if '"statistics"' in line:
            stats = json.loads(line)["statistics"]
            if stats.get("cabinet") != "all cabinets":  # the site's total, once more
                rounds += int(stats["rounds"])
                failed += int(stats["rounds_failed"])

    load_after = os.getloadavg()
    floor_seconds = min(60.0, minutes * 60)
    floor = subprocess.run([floor_master] + sum((["--tcp", e] for e in endpoints), []) +
                           ["--units", str(units), "--seconds", str(floor_seconds)],
                           capture_output=True, text=True)
    m = re.search(r"floor: (\d+) cabinet rounds, (\d+) failed, .* ([\d.]+) ms a cabinet round", floor.stdout)
    if floor.returncode != 0 or not m:
        raise SystemExit("floor master: " + floor.stdout + floor.stderr)
    floor_ms = float(m.group(3))

    n = lines * units
    print("# vova-host --site: %d cabinets (%d Modbus TCP lines of %d units), 1 s interval, %s; %s; "
          "load average %.2f at the start, %.2f at the end"
          % (n, lines, units, "every output on" if all_outputs else "live page on", build, load_before[0],
             load_after[0]))
    print("| minute | resident set MB | CPU cores over the last minute |")
    print("|---:|---:|---:|")
    for i, (t, rss, cpu) in enumerate(samples):
        if i % 6 == 5:
            t0, _, c0 = samples[i - 6] if i >= 6 else (0.0, 0, 0.0)
            print("| %.0f | %.1f | %.2f |" % (t / 60, rss / 1024, (cpu - c0) / (t - t0)))
    half = samples[len(samples) // 2:]
    mt = sum(s[0] for s in half) / len(half)
    mr = sum(s[1] for s in half) / len(half)
    slope = sum((s[0] - mt) * (s[1] - mr) for s in half) / max(1e-9, sum((s[0] - mt) ** 2 for s in half))
    print("\nresident set: %.1f MB at the first reading, %.1f MB at the last, largest %.1f MB; "
          "slope over the second half %.1f KB a minute"
          % (samples[0][1] / 1024, samples[-1][1] / 1024, max(s[1] for s in samples) / 1024, slope * 60))
    total_cpu = samples[-1][2] / samples[-1][0]
    round_ms = 1000 * samples[-1][2] / max(1, rounds)
    print("CPU: %.2f cores over the run, %.3f ms a cabinet round; the floor (the reads alone, %.0f s): "
          "%.3f ms; %.2f times the floor" % (total_cpu, round_ms, floor_seconds, floor_ms, round_ms / floor_ms))
    print("rounds: %d completed, %d failed (%.0f due)" % (rounds, failed, n * samples[-1][0]))
    print("/metrics: %d bytes, %.3f s (median of 5; first %.3f s); gzip (as Prometheus asks): %d bytes (%.1f%%), "
          "%.3f s (median; first %.3f s)"
          % (len(plain), sorted(plain_times)[2], plain_times[0], len(zipped), 100.0 * len(zipped) / len(plain),
             sorted(zipped_times)[2], zipped_times[0]))
    print("/api/cabinets (the site's overview): %d bytes, %.3f s" % (len(overview), overview_s))
    if scrapes:
        print("Prometheus: %d scrapes, %d up; a scrape %.3f s on average, %.3f s at most; %d samples a scrape; "
              "c%d-%d's Q1F1 current %s A"
              % (scrapes["count"], scrapes["up"], scrapes["mean_s"], scrapes["max_s"], scrapes["samples"],
                 lines, units, scrapes["current"]))
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
