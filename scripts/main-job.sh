#!/usr/bin/env bash
# The main job: vova-host drives the plugin against the simulated cabinet,
# over a pseudo-terminal with real Modbus RTU framing, for seven rounds half
# a second apart, one whole cycle of the cabinet's alarms beginning and
# ending; then it prints its statistics and ends by itself.
# Installs and builds what is missing first. Extra arguments go to vova-host
# (for example --format json, or --rounds 0 to run until Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}"

if [ ! -f build/native/CMakeCache.txt ]; then
    cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build/native -j"$(nproc)" --target vova-host

exec build/native/tools/vova-host/vova-host --simulate --rounds 7 --interval 0.5 "$@"
