#!/usr/bin/env bash
# Instructions per round, plugin and floor, counted by callgrind: repeatable
# where wall time is not. Also the level-1 data cache misses per round, in a
# cache simulated after a small controller's (32 KiB, 4-way, 32-byte lines;
# 256 KiB second level). Usage: bench/callgrind-round.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?build directory}
rounds=${2:-200}
# Prints "instructions l1-data-misses" over all measured rounds.
count() {
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=measured_rounds \
        --cache-sim=yes --I1=32768,4,32 --D1=32768,4,32 --LL=262144,8,32 \
        "$build/bench/vova_round_cost" "$1" "$rounds" >/dev/null 2>&1
    callgrind_annotate --show=Ir,D1mr,D1mw "$out" |
        awk '/PROGRAM TOTALS/ {
            n = 0  # the counts, without their percentages; "." is none
            for (i = 1; i <= NF && $i != "PROGRAM"; i++)
                if ($i !~ /^\(/) { gsub(",", "", $i); v[++n] = ($i == "." ? 0 : $i) }
            print v[1], v[2] + v[3] }'
    rm -f "$out"
}
read -r round round_misses < <(count round)
read -r floor floor_misses < <(count floor)
awk -v r="$round" -v f="$floor" -v rm="$round_misses" -v fm="$floor_misses" -v n="$rounds" 'BEGIN {
    printf "instructions per round: %.0f (floor %.0f, ratio %.2f)\n", r / n, f / n, r / f
    printf "L1 data misses per round: %.1f (floor %.1f)\n", rm / n, fm / n }'
