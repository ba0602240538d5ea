#!/usr/bin/env bash
# Builds everything and runs every test suite. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}"

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native -j"$(nproc)"
(cd build/native && ctest --output-on-failure -j"$(nproc)")
