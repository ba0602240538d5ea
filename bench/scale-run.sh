#!/usr/bin/env bash
# The scale run: one host process with 1, 16 and 64 devices, each polling a
# simulated cabinet of its own on loopback (vova_scale_cabinets, a separate
# process), and a table of the memory each further device adds and of the
# plugin's CPU time per device and round.
#
#   bench/scale-run.sh BUILD_DIR [DEVICE_ROUNDS] [REPEATS]
#
# Each run measures about DEVICE_ROUNDS device rounds (default 1920: 1920
# rounds of one device, 30 rounds of each of 64), after 3 warm-up rounds per
# device. Each device count runs REPEATS times (default 3); the table shows
# the median of the runs' medians. With valgrind installed the measured
# rounds (320 device rounds) are also counted in instructions under
# callgrind, which does not depend on what else the machine is doing, with
# the misses of a small controller's second-level cache (256 KiB; first
# level 32 KiB, 32-byte lines) simulated for the host process.
#
# With taskset and two or more CPUs, the host runs on CPU 0 and the cabinets
# on the others, so that the host's core runs nothing of theirs between its
# calls; VOVA_SCALE_PIN=0 leaves both to the scheduler.
set -euo pipefail
build=${1:?build directory, e.g. build/release}
device_rounds=${2:-1920}
repeats=${3:-3}
cabinets="$build/bench/scale/vova_scale_cabinets"
host="$build/bench/scale/vova_scale_host"
for program in "$cabinets" "$host"; do
    [[ -x $program ]] || { echo "scale-run: $program is not built" >&2; exit 2; }
done

host_cpu=()
cabinet_cpus=()
if [[ ${VOVA_SCALE_PIN:-1} != 0 ]] && command -v taskset >/dev/null && (($(nproc) >= 2)); then
    host_cpu=(taskset -c 0)
    cabinet_cpus=(taskset -c "1-$(($(nproc) - 1))")
fi

rounds_for() { echo $((($1 + $2 - 1) / $2)); }  # device rounds $1 over $2 devices

# One run; prints its summary line.
run_once() {
    "${cabinet_cpus[@]}" "$cabinets" "$1" --seconds 600 |
        "${host_cpu[@]}" "$host" --devices "$1" --rounds "$(rounds_for "$device_rounds" "$1")" | grep '^summary '
}

# The value of key $1 in a summary line on standard input.
field() { tr ' ' '\n' | awk -F= -v key="$1" '$1 == key { print $2 }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Prints "instructions second-level-misses" per measured device round.
instructions() {
    local out
    out=$(mktemp)
    "${cabinet_cpus[@]}" "$cabinets" "$1" --seconds 600 |
        valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
            --cache-sim=yes --I1=32768,4,32 --D1=32768,4,32 --LL=262144,8,32 \
            "$host" --devices "$1" --rounds "$(rounds_for 320 "$1")" 2>/dev/null |
        grep '^summary ' >"$out.summary"
    local totals measured
    totals=$(callgrind_annotate --show=Ir,DLmr,DLmw "$out" | awk '/PROGRAM TOTALS/ {
        n = 0  # the counts, without their percentages; "." is none
        for (i = 1; i <= NF && $i != "PROGRAM"; i++)
            if ($i !~ /^\(/) { gsub(",", "", $i); v[++n] = ($i == "." ? 0 : $i) }
        print v[1], v[2] + v[3] }')
    measured=$(field measured_rounds <"$out.summary")
    rm -f "$out" "$out.summary"
    awk -v t="$totals" -v n="$measured" 'BEGIN {
        split(t, v, " ")
        printf "%.0f %.0f\n", v[1] / n, v[2] / n }'
}

echo "uptime: $(uptime)"
if ((${#host_cpu[@]})); then
    echo "host on CPU 0, cabinets on CPUs 1-$(($(nproc) - 1))"
else
    echo "host and cabinets not pinned"
fi
printf '\n| Devices | Plugin CPU per device round (median) | Net of the meter'"'"'s clock reads | Instructions per device round | Second-level misses per device round | Resident per further device | Heap per further device | Heap growth over the measured rounds |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for devices in 1 16 64; do
    summaries=()
    for ((i = 0; i < repeats; i++)); do summaries+=("$(run_once "$devices")"); done
    pick() { printf '%s\n' "${summaries[@]}" | while read -r line; do field "$1" <<<"$line"; done | median; }
    cpu=$(pick cpu_median_us)
    net=$(pick cpu_net_us)
    resident=$(pick resident_per_device)
    heap=$(pick heap_per_device)
    growth=$(pick heap_growth)
    instr="n/a"
    misses="n/a"
    command -v valgrind >/dev/null && read -r instr misses < <(instructions "$devices")
    if ((devices == 1)); then resident="—"; heap="—"; else resident="$resident B"; heap="$heap B"; fi
    printf '| %d | %s µs | %s µs | %s | %s | %s | %s | %s B |\n' "$devices" "$cpu" "$net" "$instr" \
        "$misses" "$resident" "$heap" "$growth"
done
echo
echo "Device rounds measured per run: about $device_rounds; runs per device count: $repeats."
