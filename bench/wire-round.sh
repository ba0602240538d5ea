#!/usr/bin/env bash
# vova-host's round time over a paced serial line against the line's own
# limit. For each speed, vova-sim serves a pseudo-terminal with its replies
# paced at that speed; vova-host polls it for ROUNDS rounds back to back.
# The limit is computed here from the round's reads as `vova-host check`
# lists them: each read's request (8 bytes) and reply (5 + 2 x count bytes)
# at the line's bits per character (start, 8 data, parity, stop bits), plus
# a frame silence after every frame (3.5 characters; 1.75 ms above 19,200
# baud). Prints one line per speed: the limit, the median round and their
# ratio.
#
#   bench/wire-round.sh [BUILD] [ROUNDS]      (defaults: build/native, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/native}
ROUNDS=${2:-5}
HOST=$BUILD/tools/vova-host/vova-host
SIM=$BUILD/tools/vova-sim/vova-sim
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

printf '%-22s %8s %12s %14s %7s\n' line reads "limit (ms)" "median (ms)" ratio
for framing in "9600 N 1" "115200 N 1"; do
    read -r baud parity stop <<<"$framing"
    line=(--baud "$baud" --parity "$parity" --stop-bits "$stop")
    "$SIM" --pty "${line[@]}" >"$WORK/sim.out" 2>"$WORK/sim.err" &
    SIM_PID=$!
    for _ in $(seq 100); do grep -q '/dev/pts/' "$WORK/sim.out" && break; sleep 0.1; done
    pty=$(grep -o '/dev/pts/[0-9]*' "$WORK/sim.out")

    "$HOST" check --serial "$pty" "${line[@]}" >"$WORK/check" 2>/dev/null
    limit=$(awk -v baud="$baud" -v parity="$parity" -v stop="$stop" '
        /^  read [0-9]+: start/ { sub(",", "", $6); reads++; bytes += 8 + 5 + 2 * $6 }
        END {
            bits = 1 + 8 + (parity == "N" ? 0 : 1) + stop
            char_ms = bits * 1000 / baud
            silence_ms = baud > 19200 ? 1.75 : 3.5 * char_ms
            printf "%d %.1f\n", reads, bytes * char_ms + 2 * reads * silence_ms
        }' "$WORK/check")
    read -r reads limit_ms <<<"$limit"

    "$HOST" --serial "$pty" "${line[@]}" --rounds "$ROUNDS" --interval 0 --format json --quiet \
        >"$WORK/run" 2>"$WORK/run.err"
    median=$(sed -n 's/.*"round_ms_median":\([0-9.]*\).*/\1/p' "$WORK/run")
    kill "$SIM_PID"
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
    awk -v l="$baud baud 8$parity$stop" -v r="$reads" -v lim="$limit_ms" -v m="$median" \
        'BEGIN { printf "%-22s %8d %12.1f %14.1f %7.3f\n", l, r, lim, m, m / lim }'
done
