#!/usr/bin/env bash
# Makes the package for the controllers: build/packages/vova-<version>-mipsel.tar.gz
# and build/packages/vova_<version>_mipsel.deb, each holding lib/vova/plugins/vova.so
# (stripped), the README, the licence and the ABI report (ABI-REPORT.txt, from
# scripts/abi-report.sh). Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}" "${VOVA_TARGET_PACKAGES[@]}"

bash scripts/make-mipsel-sysroot.sh
cmake -S . -B build/mipsel -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel-linux-gnu.cmake
cmake --build build/mipsel -j"${VOVA_JOBS:-2}"
rm -rf build/packages
(cd build/mipsel && cpack -B "$PWD/../packages")
rm -rf build/packages/_CPack_Packages
ls -l build/packages
