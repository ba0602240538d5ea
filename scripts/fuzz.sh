#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, vova.so and the host framework instrumented too)
# in build/fuzz, then runs each target for a bounded time on a copy of its
# seed corpus. Prints the executions per target; fails on any crash.
#
#   bash scripts/fuzz.sh                          # about 22 s per target, FUZZ_JOBS (2) at once
#   FUZZ_SECONDS=300 bash scripts/fuzz.sh         # longer runs
#   FUZZ_TARGETS="settings" bash scripts/fuzz.sh  # some targets only
#   nice bash scripts/fuzz.sh --long              # the long run, see below
#
# --long: each target until FUZZ_RUNS executions (default 10,000,000, and
# 1,000,000 for modbus_replies and queue_files) or FUZZ_SECONDS (default
# 21600) have passed, whichever comes first, on FUZZ_JOBS processes (default
# 2, both cores; libFuzzer's -fork), then what the run found that reaches new code is merged
# into the committed corpus (fuzz/corpus/<target>/, libFuzzer's -merge=1
# with -use_counters=0: only inputs reaching edges it did not, so it stays
# small). Review and commit the new corpus files after such a run. `nice` it
# to keep the machine usable.
#
# A crash leaves its input in build/fuzz/runs/<target>/; replay it with
# build/fuzz/fuzz/fuzz_<target> <file>, then commit it under
# fuzz/regressions/<target>/ with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}" clang libclang-rt-14-dev

long=0
if [ "${1:-}" = "--long" ]; then
    long=1
elif [ $# -gt 0 ]; then
    echo "usage: bash scripts/fuzz.sh [--long]" >&2
    exit 2
fi
if [ "$long" = 1 ]; then seconds="${FUZZ_SECONDS:-21600}"; else seconds="${FUZZ_SECONDS:-22}"; fi
jobs="${FUZZ_JOBS:-2}"
build=build/fuzz
targets="${FUZZ_TARGETS:-$(sed -n 's/^ *vova_add_fuzzer(\([a-z_]*\).*/\1/p' fuzz/CMakeLists.txt)}"

# Line tables are all a crash report needs (function, file, line), and they
# build in two thirds of the time of full debug information.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DVOVA_FUZZ=ON -DVOVA_BUILD_TESTS=OFF -DVOVA_BUILD_BENCH=OFF >/dev/null
# Only the fuzz programs and what they link, not the host programs around them.
programs=()
for target in $targets; do programs+=("fuzz_$target"); done
cmake --build "$build" -j"${VOVA_JOBS:-2}" --target "${programs[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Runs one target and writes its summary line to runs/<target>/summary;
# returns non-zero on a crash.
fuzz_target() {
    local target=$1
    local work="$build/runs/$target"
    rm -rf "$work"
    mkdir -p "$work"
    # The run adds what it finds to a copy; the committed corpus stays as it is.
    cp -r "fuzz/corpus/$target" "$work/corpus"
    local seeds fork=() merged="" runs_goal
    seeds=$(find "$work/corpus" -type f | wc -l)
    if [ "$long" = 1 ]; then
        # Targets with I/O in every input (a Modbus exchange, an SQLite file)
        # run at a tenth of the others' rate.
        case "$target" in
            modbus_replies | queue_files) runs_goal="${FUZZ_RUNS:-1000000}" ;;
            *) runs_goal="${FUZZ_RUNS:-10000000}" ;;
        esac
        fork=(-fork="$jobs" -runs="$runs_goal")
        echo "== $target: up to $runs_goal executions or ${seconds} s from $seeds seeds on $jobs processes"
    else
        echo "== $target: ${seconds} s from $seeds seeds"
    fi
    local status=0 started took runs corpus before
    started=$(date +%s)
    "$build/fuzz/fuzz_$target" "$work/corpus" -max_total_time="$seconds" "${fork[@]}" \
        -print_final_stats=1 -artifact_prefix="$work/" -timeout=10 \
        >"$work/log" 2>&1 || status=$?
    took=$(( $(date +%s) - started ))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    # A forked run reports its executions on its progress lines (#N: cov: ...).
    [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$work/log" | tail -1)
    corpus=$(find "$work/corpus" -type f | wc -l)
    if [ "$long" = 1 ] && [ "$status" -eq 0 ]; then
        before=$(find "fuzz/corpus/$target" -type f | wc -l)
        # New edges only, not new hit counts of known ones: a tenth of the files.
        "$build/fuzz/fuzz_$target" -merge=1 -use_counters=0 "fuzz/corpus/$target" "$work/corpus" \
            >"$work/merge.log" 2>&1 || status=$?
        merged=", merged into fuzz/corpus/$target: $before -> $(find "fuzz/corpus/$target" -type f | wc -l) files"
    fi
    if [ "$status" -ne 0 ]; then
        tail -40 "$work/log"
        echo "$target: FAILED after ${runs:-?} executions (exit $status), see $work/log and the crash input in $work/" \
            >"$work/summary"
        return 1
    fi
    echo "$target: ${runs:-?} executions in ${took} s, no crash (corpus $seeds -> $corpus inputs$merged)" \
        >"$work/summary"
}

# The long run forks each target onto every core, one target after another;
# the short one runs as many targets at once as there are jobs, one process
# each, so that every target still has its seconds to itself.
failed=0
if [ "$long" = 1 ]; then
    for target in $targets; do fuzz_target "$target" || failed=1; done
else
    running=0
    for target in $targets; do
        if [ "$running" -ge "$jobs" ]; then
            wait -n || failed=1
            running=$((running - 1))
        fi
        fuzz_target "$target" &
        running=$((running + 1))
    done
    while [ "$running" -gt 0 ]; do
        wait -n || failed=1
        running=$((running - 1))
    done
fi
summary=()
for target in $targets; do
    summary+=("$(cat "$build/runs/$target/summary" 2>/dev/null || echo "$target: no summary, see $build/runs/$target/log")")
done

echo
echo "Fuzzing summary"
for line in "${summary[@]}"; do echo "  $line"; done
exit "$failed"
