#!/usr/bin/env python3
"""What the packaged unit's outputs take a day, measured through the programs.

  bench/output-volume.py BUILD [ROUNDS] [UNIT]

Reads the output options of the unit's ExecStart (packaging/vova-host.service
unless UNIT is given): --records-keep, --alarm-log-mode, --alarm-log-max-size,
--alarm-log-keep, --history-keep and --interval (1 s when not given). Then
runs vova-host against vova-sim on Modbus TCP for ROUNDS rounds (default 60),
back to back, with those outputs in a folder of its own, and once more with
the alarm log in each mode and no limits, and measures bytes per round:

- the alarm log in "calls" mode (every signal call) and in "changes" mode;
- the record files (their bytes, and the blocks the file system gives them);
- the history database (its file's growth per row).

Each is scaled to a day at the unit's interval, and set against what the
unit's retention leaves at most: the alarm log's size times the files kept
plus one, records kept times one record's blocks, history rows kept times one
row; and a run with small limits shows the retention at work. The simulated cabinet changes its alarms more often than a real one
does, so the "changes" figure is an upper end.
"""
import os, re, shlex, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/native"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
unit_file = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "vova-host.service")
host = os.path.join(build, "tools/vova-host/vova-host")
sim = os.path.join(build, "tools/vova-sim/vova-sim")
work = tempfile.mkdtemp(prefix="vova-output-volume-")
DAY = 86400


def exec_start(path):
    """The unit's ExecStart as words, its continuation lines joined."""
    text = open(path).read().replace("\\\n", " ")
    line = re.search(r"^ExecStart=(.*)$", text, re.M).group(1)
    return shlex.split(line)


def option(words, name, default=None):
    for i, w in enumerate(words):
        if w == name and i + 1 < len(words):
            return words[i + 1]
        if w.startswith(name + "="):
            return w.split("=", 1)[1]
    return default


def size_bytes(text):
    m = re.fullmatch(r"(\d+)([KMG]?)(i?B)?", text, re.I)
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2).upper()]


def start_sim():
    out = open(os.path.join(work, "sim.out"), "w+")
    proc = subprocess.Popen([sim, "--tcp", "127.0.0.1:0"], stdout=out, stderr=subprocess.STDOUT)
    for _ in range(200):
        out.seek(0)
        m = re.search(r"Modbus TCP on ([^,\s]+)", out.read())
        if m:
            return proc, m.group(1)
        time.sleep(0.05)
    raise SystemExit("vova-sim did not start")


def run(endpoint, name, args, n):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    cmd = [host, "--tcp", endpoint, "--rounds", str(n), "--interval", "0", "--quiet"]
    cmd += [a.replace("@", folder + "/") for a in args]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("vova-host %s: status %d\n%s" % (name, done.returncode, done.stderr))
    return folder


def tree_size(path):
    """(bytes, bytes of the blocks given) of the files under path."""
    size = blocks = 0
    for root, _, files in os.walk(path):
        for f in files:
            st = os.stat(os.path.join(root, f))
            size += st.st_size
            blocks += st.st_blocks * 512
    return size, blocks


def human(n):
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("KB", 1e3)):
        if n >= scale:
            return "%.1f %s" % (n / scale, unit)
    return "%d B" % n


words = exec_start(unit_file)
interval = float(option(words, "--interval", "1"))
per_day = DAY / interval
mode = option(words, "--alarm-log-mode", "calls")
max_size = size_bytes(option(words, "--alarm-log-max-size", "0"))
log_keep = int(option(words, "--alarm-log-keep", "5"))
records_keep = int(option(words, "--records-keep", "0"))
history_keep = int(option(words, "--history-keep", "0"))

sim_proc, endpoint = start_sim()
try:
    # Each mode without limits, so that every byte written stays to be counted.
    calls = run(endpoint, "calls", ["--alarm-log", "@alarms.jsonl"], rounds)
    changes = run(endpoint, "changes", ["--alarm-log", "@alarms.jsonl", "--alarm-log-mode",
                                        "changes"], rounds)
    stores = run(endpoint, "stores", ["--records", "@records", "--history", "@history.sqlite"],
                 rounds)
    # The history's growth per row: a second run adds as many rows again.
    history = os.path.join(stores, "history.sqlite")
    first = os.path.getsize(history)
    subprocess.run([host, "--tcp", endpoint, "--rounds", str(rounds), "--interval", "0", "--quiet",
                    "--history", history], check=True, capture_output=True)
    row = (os.path.getsize(history) - first) / rounds
    # The retention at work: small limits, five times as many rounds as the
    # records and rows kept, the full log rotated many times over.
    small = run(endpoint, "small", ["--records", "@records", "--records-keep", "20",
                                    "--history", "@history.sqlite", "--history-keep", "20",
                                    "--alarm-log", "@alarms.jsonl", "--alarm-log-max-size", "64K",
                                    "--alarm-log-keep", "2"], 100)
finally:
    sim_proc.terminate()
    sim_proc.wait()

log_calls = os.path.getsize(os.path.join(calls, "alarms.jsonl")) / rounds
log_changes = os.path.getsize(os.path.join(changes, "alarms.jsonl")) / rounds
rec_bytes, rec_blocks = tree_size(os.path.join(stores, "records"))
rec_bytes /= rounds
rec_blocks /= rounds
log_round = log_changes if mode == "changes" else log_calls

print("# Output volume, %s, %d rounds against vova-sim over Modbus TCP" % (build, rounds))
print("Unit: %s\n  interval %g s (%d rounds a day), alarm log %s, rotated at %s keeping %d, "
      "records kept %s, history rows kept %s\n" % (
          os.path.relpath(unit_file), interval, per_day, mode,
          human(max_size) if max_size else "never", log_keep,
          records_keep or "all", history_keep or "all"))
print("| output | bytes a round | a day at the unit's interval | most the unit's retention keeps |")
print("|---|---:|---:|---:|")
bound_log = max_size * (log_keep + 1) if max_size else None
print("| alarm log, calls (every call) | %.0f | %s | %s |" % (
    log_calls, human(log_calls * per_day),
    human(bound_log) if bound_log and mode == "calls" else "-"))
print("| alarm log, changes | %.0f | %s | %s |" % (
    log_changes, human(log_changes * per_day),
    human(bound_log) if bound_log and mode == "changes" else "-"))
print("| record files (bytes / blocks on disk) | %.0f / %.0f | %s / %s | %s |" % (
    rec_bytes, rec_blocks, human(rec_bytes * per_day), human(rec_blocks * per_day),
    human(records_keep * rec_blocks) if records_keep else "unbounded"))
print("| history rows | %.0f | %s | %s |" % (
    row, human(row * per_day), human(history_keep * row) if history_keep else "unbounded"))
logs = [f for f in os.listdir(small) if f.startswith("alarms.jsonl")]
print("\nRetention at work, 100 rounds kept to 20 records, 20 history rows and a full alarm log "
      "rotated at 64 KiB keeping 2 (unkept, 100 rounds would take %s of records, %s of history, "
      "%s of log): %d record files, %s on disk with the folder; history %s; %d alarm log files, "
      "%s together (at most 3 x 64 KiB = %s)." % (
          human(100 * rec_blocks), human(100 * row), human(100 * log_calls),
          len([f for f in os.listdir(os.path.join(small, "records")) if f.endswith(".rec")]),
          human(tree_size(os.path.join(small, "records"))[1]),
          human(os.path.getsize(os.path.join(small, "history.sqlite"))),
          len(logs), human(sum(os.path.getsize(os.path.join(small, f)) for f in logs)),
          human(3 * 64 * 1024)))
if bound_log:
    days = bound_log / (log_round * per_day) if log_round else float("inf")
    print("\nThe alarm log's files hold about %.1f days of lines at this rate." % days)
if records_keep:
    print("The record files kept are the last %.1f hours." % (records_keep * interval / 3600))
if history_keep:
    print("The history rows kept are the last %.1f hours." % (history_keep * interval / 3600))
