#!/usr/bin/env bash
# Makes the tools packages for the build machine (amd64) and for the
# controllers (mipsel): build/packages/vova-tools_<version>_<arch>.deb and
# vova-tools-<version>-<arch>.tar.gz, each holding vova-host, vova-sim, the
# stand-in host library, their manual pages, an example systemd unit, and the
# README with the manuals (share/doc/vova-tools/, the manuals in docs/ there).
# Builds build/native and build/mipsel as needed; leaves the other packages
# in build/packages alone. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}" "${VOVA_TARGET_PACKAGES[@]}"

JOBS=${VOVA_JOBS:-2}
bash scripts/make-mipsel-sysroot.sh
cmake -S . -B build/native -G Ninja --no-warn-unused-cli
cmake -S . -B build/mipsel -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel-linux-gnu.cmake
mkdir -p build/packages
for tree in native mipsel; do
    cmake --build "build/$tree" -j"$JOBS" --target vova-host vova-sim man_pages
    (cd "build/$tree" && cpack -D VOVA_PACKAGE=tools -B "$PWD/../packages")
done
rm -rf build/packages/_CPack_Packages
ls -l build/packages/vova-tools*
