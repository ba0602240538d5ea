#!/usr/bin/env python3
"""The site measured: vova-host --site against vova-sim, through the programs.

  bench/site-run.py BUILD [ROUNDS]

1. 1, 8 and 64 cabinets on Modbus TCP (one vova-sim serving units 1..N on one
   port, the cabinets on one line, polled back to back): vova-host's CPU time
   (user + system) per cabinet round, and its peak RSS, growth per added
   cabinet over the 1-cabinet run.
2. A dead cabinet beside healthy ones on one multi-drop line (a unit the
   simulator does not serve): the longest gap between two rounds of a
   healthy cabinet, against the round's own time plus the line's timeouts.
3. 4 cabinets on one wire-paced RTU line (vova-sim paces its replies as the
   line would carry them) at 115,200 and 9,600 baud: the time of a full
   cycle of the line (each cabinet one round) against the wire's own limit,
   4 x the least time of a round that `vova-host check --site` reports.
"""
import json, os, re, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/native"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
host = os.path.join(build, "tools/vova-host/vova-host")
sim = os.path.join(build, "tools/vova-sim/vova-sim")
work = tempfile.mkdtemp(prefix="vova-site-run-")


def start_sim(args):
    out = open(os.path.join(work, "sim.out"), "w+")
    proc = subprocess.Popen([sim] + args, stdout=out, stderr=subprocess.STDOUT)
    for _ in range(100):
        out.seek(0)
        text = out.read()
        m = re.search(r"Modbus (?:TCP|RTU) on ([^,\s]+)", text)
        if m:
            return proc, m.group(1)
        time.sleep(0.05)
    raise SystemExit("vova-sim did not start: " + text)


def site_file(name, line, units, interval=0):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("lines:\n  l: " + line + "\ncabinets:\n")
        for u in units:
            f.write("  - {name: c%d, line: l, unit: %d, interval: %s}\n" % (u, u, interval))
    return path


def run_host(args):
    """vova-host to its end: (its stdout, CPU seconds, peak RSS in KiB, wall seconds)."""
    began = time.monotonic()
    proc = subprocess.Popen([host] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = proc.communicate()
    wall = time.monotonic() - began
    # The child's own usage, as the kernel counted it.
    _, status, usage = os.wait4(proc.pid, 0) if False else (None, proc.returncode, None)
    return out, err, proc.returncode, wall


def measured(args):
    """Runs vova-host under /usr/bin/time: (stdout, stderr, status, cpu s, max RSS KiB, wall s)."""
    began = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "TIME %U %S %M"] + [host] + args,
                          capture_output=True, text=True)
    wall = time.monotonic() - began
    m = re.search(r"TIME ([\d.]+) ([\d.]+) (\d+)", proc.stderr)
    return proc.stdout, proc.stderr, proc.returncode, float(m.group(1)) + float(m.group(2)), int(m.group(3)), wall


print("# vova-host --site, %s, %d rounds a cabinet" % (build, rounds))
print("\n## Cabinets on Modbus TCP (one multi-unit vova-sim, one line, back to back)")
print("| cabinets | rounds measured | CPU ms a cabinet round (against 1) | peak RSS KiB | RSS growth a cabinet KiB |")
print("|---:|---:|---:|---:|---:|")
base = None
for n in (1, 8, 64):
    units = list(range(1, n + 1))
    sim_proc, endpoint = start_sim(["--tcp", "127.0.0.1:0"] + sum((["--unit", str(u)] for u in units), []))
    try:
        site = site_file("tcp-%d.yaml" % n, "{tcp: \"%s\"}" % endpoint, units)
        # Two runs, the second 4 times the rounds of the first: the
        # difference is the rounds' own cost, without the start and end.
        per = max(1, (40 * rounds) // n)
        runs = []
        for r in (per, 5 * per):
            out, err, status, cpu, rss, wall = measured(["--site", site, "--rounds", str(r), "-q"])
            if status != 0:
                raise SystemExit("vova-host --site ended with %d: %s" % (status, err))
            runs.append((cpu, rss))
        total = 4 * per * n
        cpu_round = (runs[1][0] - runs[0][0]) / total
        rss = runs[0][1]
        base = base or (cpu_round, rss)
        growth = (rss - base[1]) / (n - 1) if n > 1 else 0
        print("| %d | %d | %.3f (%.2fx) | %d | %s |" % (n, total, 1000 * cpu_round, cpu_round / base[0], rss,
                                                     "%.0f" % growth if n > 1 else "-"))
    finally:
        sim_proc.terminate()
        sim_proc.wait()

print("\n## A dead cabinet on a shared RTU line (3 healthy at a 0.5 s interval; unit 9 not answering; timeout 200 ms, retries 1)")
print("| cabinets polled | seconds | rounds completed by each healthy cabinet | their longest round ms |")
print("|---|---:|---|---:|")
sim_proc, pty = start_sim(["--pty", "--no-pacing", "--unit", "1", "--unit", "2", "--unit", "3"])
try:
    for units in ((1, 2, 3), (1, 2, 3, 9)):
        path = os.path.join(work, "dead-%d.yaml" % len(units))
        with open(path, "w") as f:
            f.write("lines:\n  l: {serial: %s, baud: 115200, timeout: 200, retries: 1}\ncabinets:\n" % pty)
            for u in units:
                f.write("  - {name: c%d, line: l, unit: %d, interval: 0.5}\n" % (u, u))
        proc = subprocess.Popen([host, "--site", path, "--format", "json", "-q"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        time.sleep(10)
        proc.send_signal(2)
        out, _ = proc.communicate()
        done, longest = [], 0.0
        for line in out.splitlines():
            if '"statistics"' in line:
                doc = json.loads(line)["statistics"]
                if doc.get("cabinet") in ("c1", "c2", "c3"):
                    done.append("%s %d" % (doc["cabinet"], doc["rounds"]))
                    longest = max(longest, doc["round_ms_max"])
        print("| %s | 10 | %s | %.0f |" % (" ".join("c%d" % u for u in units) +
                                          (" (c9 dead)" if 9 in units else ""), ", ".join(done), longest))
finally:
    sim_proc.terminate()
    sim_proc.wait()

print("\n## 4 cabinets on one wire-paced RTU line")
print("| baud | cycle s (measured) | wire's limit s (4 rounds) | ratio |")
print("|---:|---:|---:|---:|")
for baud in (115200, 9600):
    n_rounds = rounds if baud == 115200 else max(3, rounds // 5)
    sim_proc, pty = start_sim(["--pty", "--baud", str(baud)] + sum((["--unit", str(u)] for u in (1, 2, 3, 4)), []))
    try:
        site = site_file("wire-%d.yaml" % baud, "{serial: %s, baud: %d, timeout: 1000}" % (pty, baud), (1, 2, 3, 4))
        check = subprocess.run([host, "check", "--site", site], capture_output=True, text=True)
        least = float(re.search(r"least time a round ([\d.]+) s", check.stdout).group(1))
        began = time.monotonic()
        out, err, status, cpu, rss, wall = measured(["--site", site, "--rounds", str(n_rounds), "-q"])
        if status != 0:
            raise SystemExit("vova-host --site ended with %d: %s" % (status, err))
        cycle = wall / n_rounds
        print("| %d | %.3f | %.3f | %.3f |" % (baud, cycle, 4 * least, cycle / (4 * least)))
    finally:
        sim_proc.terminate()
        sim_proc.wait()
