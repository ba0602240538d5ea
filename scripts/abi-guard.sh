#!/usr/bin/env bash
# The ABI guard: the host-facing interface of vova.so (the host framework's
# classes as the plugin is built against them, the plugin's device and
# provider classes: member types and offsets, sizes, virtual-table order)
# against the committed baseline abi/host-interface.abi, with libabigail.
#
#   scripts/abi-guard.sh check  [BUILD_DIR]   exit 0 if unchanged, 1 if changed
#   scripts/abi-guard.sh update [BUILD_DIR]   write the baseline anew, on purpose
#
# BUILD_DIR (default build/abi) is configured as a plugin-only native build
# when it does not exist. The baseline is for this machine's architecture and
# Debian's GCC; exit status 2 on bad use.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 check|update [BUILD_DIR]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
mode=$1
build=${2:-build/abi}
baseline=abi/host-interface.abi
case $mode in check | update) ;; *) usage ;; esac
command -v abidw >/dev/null && command -v abidiff >/dev/null ||
    { echo "abidw and abidiff are needed (Debian package abigail-tools)" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DVOVA_PLUGIN_ONLY=ON >/dev/null || exit 2
fi
cmake --build "$build" --target vova_host_interface >/dev/null || { echo "building the interface failed" >&2; exit 2; }
object="$build/abi/vova_host_interface.so"

# No paths of this checkout in the record: base names only, no corpus path.
current=$(mktemp --suffix=.abi)
trap 'rm -f "$current"' EXIT
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
    --out-file "$current" "$object" || { echo "abidw failed on $object" >&2; exit 2; }

if [ "$mode" = update ]; then
    cp "$current" "$baseline"
    echo "wrote $baseline"
    exit 0
fi
[ -f "$baseline" ] || { echo "no baseline $baseline: run $0 update" >&2; exit 2; }
abidiff --no-show-locs "$baseline" "$current"
status=$?
if [ $status -eq 0 ]; then
    echo "host interface unchanged ($baseline)"
    exit 0
fi
if [ $((status & 3)) -ne 0 ]; then
    echo "abidiff failed (status $status)" >&2
    exit 2
fi
echo "FAILED: the host interface differs from $baseline (abidiff status $status)."
echo "If the change is meant, write the baseline anew: scripts/abi-guard.sh update"
exit 1
