#!/usr/bin/env bash
# Instructions per round, plugin and floor, counted by callgrind: repeatable
# where wall time is not. Usage: bench/callgrind-round.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?build directory}
rounds=${2:-200}
count() {
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=measured_rounds \
        "$build/bench/vova_round_cost" "$1" "$rounds" >/dev/null 2>&1
    callgrind_annotate "$out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
    rm -f "$out"
}
round=$(count round)
floor=$(count floor)
awk -v r="$round" -v f="$floor" -v n="$rounds" 'BEGIN {
    printf "instructions per round: %.0f (floor %.0f, ratio %.2f)\n", r / n, f / n, r / f }'
