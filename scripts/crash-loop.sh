#!/usr/bin/env bash
# The crash loop at length: vova-host with every output on (records, alarm
# log, history, MQTT to a mosquitto on loopback, the live page) killed with
# SIGKILL at random moments COUNT times (default 200), each next start
# required to succeed and every output to stay whole; at the broker no seq
# may come with two different messages and every message queued at a kill
# must arrive. Prints how many kills left a hot journal in the history and a
# partial line at the end of the alarm log (each mended by the next start),
# how many starts' pages answered, how many MQTT messages were queued at the
# kills and how many arrived twice. The test suite runs the same test with 3
# kills.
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
xml="$build/crash-loop.xml"
start=$(date +%s)
"$build/tests/tools/crash_recovery_test" \
    --gtest_filter='CrashRecovery.KilledAtRandomMomentsEveryNextStartSucceeds' \
    --gtest_output="xml:$xml"
figure() { grep -o "name=\"$1\" value=\"[0-9]*\"" "$xml" | sed 's/.*value="\([0-9]*\)"/\1/'; }
echo "crash loop: $VOVA_CRASH_KILLS kills passed in $(( $(date +%s) - start )) s;" \
    "hot journals left by them: $(figure hot_journals_left)," \
    "partial alarm-log lines: $(figure partial_alarm_lines_left);" \
    "pages answered: $(figure pages_answered);" \
    "MQTT messages queued at the kills: $(figure mqtt_queued_at_kills), all arrived," \
    "arrived twice (same seq, same message): $(figure mqtt_repeats)"
