#!/usr/bin/env bash
# A site's cost as it grows: bench/site-256.py with every output on for 1
# cabinet, 64 (4 lines of 16) and 256 (16 lines of 16), one after another on
# the same machine, each with its own floor (the same simulators read by a
# master that does nothing else). Prints each run's table, then one line a
# size: CPU a cabinet round against its floor, the resident set at the end,
# /metrics and the overview.
#
#   bash bench/site-sizes.sh [BUILD] [MINUTES]    (defaults build/native, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
minutes=${2:-3}
summary=()
for size in "1 1" "4 16" "16 16"; do
    read -r lines units <<<"$size"
    out=$(python3 bench/site-256.py "$build" "$minutes" "$lines" "$units" --all-outputs)
    echo "$out"
    echo
    cpu=$(sed -n 's/^CPU: .*, \([0-9.]*\) ms a cabinet round; .*: \([0-9.]*\) ms; \([0-9.]*\) times the floor$/\1 ms, floor \2 ms, \3x/p' <<<"$out")
    rss=$(sed -n 's/^resident set: .*, \([0-9.]*\) MB at the last, .*/\1 MB/p' <<<"$out")
    metrics=$(sed -n 's|^/metrics: \([0-9]*\) bytes, \([0-9.]*\) s (median.*; gzip (as Prometheus asks): \([0-9]*\) bytes ([^)]*), \([0-9.]*\) s (median.*|\1 B in \2 s, gzip \3 B in \4 s (medians of 5)|p' <<<"$out")
    overview=$(sed -n 's|^/api/cabinets .*: \([0-9]*\) bytes, \([0-9.]*\) s$|\1 B in \2 s|p' <<<"$out")
    summary+=("$((lines * units)) cabinets: round $cpu; resident $rss; /metrics $metrics; /api/cabinets $overview")
done
printf '%s\n' "${summary[@]}"
