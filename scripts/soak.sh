#!/usr/bin/env bash
# The full soak: 100,000 rounds on one device, 1,000 device make/destroy
# cycles and 100 plugin load/unload cycles through the dlopen'd plugin, with
# the heap in use compared before and after each; then the short run under
# valgrind's memcheck. Lengths can be changed through the environment:
#
#   VOVA_SOAK_ROUNDS=1000000 bash scripts/soak.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}" valgrind

build=build/native
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target soak_test

export VOVA_SOAK_ROUNDS="${VOVA_SOAK_ROUNDS:-100000}"
export VOVA_SOAK_DEVICE_CYCLES="${VOVA_SOAK_DEVICE_CYCLES:-1000}"
export VOVA_SOAK_DLOPEN_CYCLES="${VOVA_SOAK_DLOPEN_CYCLES:-100}"
start=$(date +%s)
"$build/tests/soak_test"
echo "soak: full length passed in $(( $(date +%s) - start )) s"

# The short memcheck run, with the lengths the test suite gives it.
(cd "$build" && ctest -R '^soak_valgrind$' --output-on-failure -V | grep -E 'soak |ERROR SUMMARY|in use at exit|definitely|indirectly|Passed|Failed')
