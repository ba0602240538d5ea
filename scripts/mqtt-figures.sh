#!/usr/bin/env bash
# Figures of vova-host as an MQTT gateway, against a local mosquitto on a
# free loopback port and the simulated cabinet:
#   1. sustained: rounds back to back (--interval 0) for a while, messages
#      sent per second and whether the queue kept up (nothing left queued);
#   2. backlog: a queue filled while no broker listened, then sent: messages
#      per second that the queue and the client deliver;
#   3. outage: rounds every 0.1 s, the broker stopped for OUTAGE_S seconds
#      (default 10) and started again: messages polled meanwhile, when the
#      last of them arrived after the broker's return, none missing.
# Usage: scripts/mqtt-figures.sh [BUILD_DIR]   (default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
host=$build/tools/vova-host/vova-host
[ -x "$host" ] || { echo "mqtt-figures: no $host: build vova-host first" >&2; exit 2; }
outage=${OUTAGE_S:-10}
work=$(mktemp -d)
broker_pid=""
cleanup() {
    [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null || true
    jobs -p | xargs -r kill 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/broker.conf" <<EOF
user $(id -un)
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $work/
max_queued_messages 0
EOF
start_broker() {
    /usr/sbin/mosquitto -c "$work/broker.conf" >>"$work/broker.log" 2>&1 &
    broker_pid=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "mqtt-figures: the broker did not start" >&2
    exit 1
}
stop_broker() {
    kill "$broker_pid"
    wait "$broker_pid" 2>/dev/null || true
    broker_pid=""
}
mqtt_of() {  # the statistics' "mqtt" figures of a JSON run's output
    python3 -c 'import json,sys
for line in open(sys.argv[1]):
    d = json.loads(line)
    if "statistics" in d:
        m = d["statistics"]["mqtt"]; print(m["sent"], m["queued"], m["dropped"], d["statistics"]["rounds"])' "$1"
}
common=(--simulate --format json --mqtt "mqtt://127.0.0.1:$port")

echo "== sustained: 2000 rounds back to back"
start_broker
mosquitto_sub -p "$port" -t 'vova/#' -q 1 >/dev/null &
sub=$!
sleep 0.3
t0=$(date +%s.%N)
"$host" "${common[@]}" --interval 0 --rounds 2000 --mqtt-queue "$work/q1.sqlite" >"$work/run1.json"
t1=$(date +%s.%N)
read -r sent queued dropped rounds < <(mqtt_of "$work/run1.json")
python3 -c "import sys; s,t,r=int(sys.argv[1]),float(sys.argv[2]),int(sys.argv[3]); print(f'{r} rounds, {s} messages sent in {t:.2f} s: {s/t:.0f} messages/s, {r/t:.0f} rounds/s')" \
    "$sent" "$(echo "$t1 - $t0" | bc)" "$rounds"
echo "left queued at the end: $queued, dropped: $dropped"
kill $sub
stop_broker

echo "== backlog: a queue of 5000 rounds filled with no broker, then sent"
"$host" "${common[@]}" --interval 0 --rounds 5000 --mqtt-queue "$work/q2.sqlite" \
    --mqtt-queue-max 100000 >"$work/fill.json" 2>/dev/null
read -r _ queued _ _ < <(mqtt_of "$work/fill.json")
start_broker
t0=$(date +%s.%N)
"$host" "${common[@]}" --interval 0 --rounds 1 --mqtt-queue "$work/q2.sqlite" \
    --mqtt-queue-max 100000 >"$work/drain.json" 2>/dev/null
t1=$(date +%s.%N)
read -r sent left _ _ < <(mqtt_of "$work/drain.json")
python3 -c "import sys; q,s,t=int(sys.argv[1]),int(sys.argv[2]),float(sys.argv[3]); print(f'{q} queued, {s} sent in {t:.2f} s: {s/t:.0f} messages/s')" \
    "$queued" "$sent" "$(echo "$t1 - $t0" | bc)"
echo "left queued: $left"
stop_broker

echo "== outage: rounds every 0.1 s, the broker away for $outage s"
start_broker
mosquitto_sub -p "$port" -t 'vova/+/record' -q 1 -c -i figures-watcher -F '%U %p' >"$work/arrivals" &
sub=$!
sleep 0.5
"$host" "${common[@]}" --interval 0.1 --rounds 0 --mqtt-queue "$work/q3.sqlite" \
    >"$work/run3.json" 2>"$work/run3.err" &
gateway=$!
sleep 3
stop_broker
down_at=$(date +%s.%N)
sleep "$outage"
start_broker
up_at=$(date +%s.%N)
round_at_up=$(grep -c '"record"' "$work/run3.json" || true)
sleep 8
kill -TERM $gateway
wait $gateway || true
sleep 1
kill $sub
python3 - "$work/run3.json" "$work/arrivals" "$down_at" "$up_at" "$round_at_up" <<'EOF'
import json, sys
polled = [json.loads(l)["round"] for l in open(sys.argv[1]) if '"record"' in l]
arrived = {}
for line in open(sys.argv[2]):
    at, payload = line.split(" ", 1)
    arrived.setdefault(json.loads(payload)["round"], float(at))
down, up, r_up = float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
r_down = max(r for r, at in arrived.items() if at < down)
missing = [r for r in polled if r not in arrived]
print(f"broker away {up - down:.1f} s; records of rounds {r_down + 1} to {r_up} "
      f"({r_up - r_down}) waited in the queue")
print(f"the last of them arrived {arrived[r_up] - up:.2f} s after the broker's return "
      "(the gateway's reconnection included)")
print(f"{len(polled)} records polled in all, missing at the subscriber: {missing or 'none'}")
EOF
grep "vova-host: MQTT" "$work/run3.err" || true
