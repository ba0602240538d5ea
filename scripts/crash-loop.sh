#!/usr/bin/env bash
# The crash loop at length: vova-host with records, alarm log and history
# killed with SIGKILL at random moments COUNT times (default 200), each next
# start required to succeed and every output to stay whole. Prints how many
# kills left a hot journal in the history and a partial line at the end of
# the alarm log, each mended by the next start. The test suite runs the same
# test with 3 kills.
#
#   bash scripts/crash-loop.sh          # 200 kills
#   bash scripts/crash-loop.sh 1000
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}"

build=build/native
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target crash_recovery_test

export VOVA_CRASH_KILLS="${1:-200}"
start=$(date +%s)
"$build/tests/tools/crash_recovery_test" \
    --gtest_filter='CrashRecovery.KilledAtRandomMomentsEveryNextStartSucceeds' \
    --gtest_output="xml:$build/crash-loop.xml"
echo "crash loop: $VOVA_CRASH_KILLS kills passed in $(( $(date +%s) - start )) s;" \
    "hot journals left by them: $(grep -o 'name="hot_journals_left" value="[0-9]*"' "$build/crash-loop.xml" | grep -o '[0-9]*')," \
    "partial alarm-log lines: $(grep -o 'name="partial_alarm_lines_left" value="[0-9]*"' "$build/crash-loop.xml" | grep -o '[0-9]*')"
