#!/usr/bin/env bash
# What the committed fuzz inputs reach: builds the replay programs
# (fuzz_<target>, the targets linked with a replay main, no libFuzzer) with
# clang's source-based coverage in build/fuzz-coverage, runs each on its seed
# corpus and its regression inputs, and prints line and branch coverage of the
# plugin (src/, all targets together) and of each tools parser a target
# reaches.
#
#   bash scripts/fuzz-coverage.sh                       # every target
#   FUZZ_TARGETS="settings" bash scripts/fuzz-coverage.sh
#   FUZZ_CORPUS=build/fuzz/runs bash scripts/fuzz-coverage.sh   # a run's corpus
#                                  # (<dir>/<target>/corpus) instead of fuzz/corpus
#
# The per-file lines the corpus does not reach:
#   llvm-cov-14 show build/fuzz-coverage/fuzz/fuzz_<target> \
#       -object build/fuzz-coverage/src/vova.so \
#       -instr-profile=build/fuzz-coverage/profiles/all.profdata src/ -show-line-counts-or-regions
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}" clang llvm

build=build/fuzz-coverage
targets="${FUZZ_TARGETS:-$(sed -n 's/^ *vova_add_fuzzer(\([a-z_]*\).*/\1/p' fuzz/CMakeLists.txt)}"
targets=$(echo $targets)  # one line, names apart by spaces
tool() {
    for candidate in "$1-14" "/usr/lib/llvm-14/bin/$1" "$1"; do
        if command -v "$candidate" >/dev/null; then echo "$candidate"; return; fi
    done
    echo "fuzz-coverage: $1 not found (Debian package llvm)" >&2
    exit 2
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DVOVA_BUILD_TESTS=ON -DVOVA_BUILD_BENCH=OFF >/dev/null
# Only the replay programs and what they link (the test suite is configured,
# the fuzz directory being part of it, but not built).
programs=()
for target in $targets; do programs+=("fuzz_$target"); done
cmake --build "$build" -j"${VOVA_JOBS:-2}" --target "${programs[@]}"

profiles="$build/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for target in $targets; do
    inputs=()
    if [ -n "${FUZZ_CORPUS:-}" ]; then
        inputs+=("$FUZZ_CORPUS/$target/corpus")
    else
        inputs+=("fuzz/corpus/$target")
    fi
    [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
    echo "== $target: $(find "${inputs[@]}" -type f | wc -l) inputs"
    LLVM_PROFILE_FILE="$profiles/$target-%p.profraw" \
        "$build/fuzz/fuzz_$target" "${inputs[@]}" >/dev/null 2>"$profiles/$target.log" || {
        tail -5 "$profiles/$target.log"
        echo "fuzz-coverage: fuzz_$target failed on its inputs" >&2
        exit 1
    }
    "$profdata" merge -sparse "$profiles/$target"-*.profraw -o "$profiles/$target.profdata"
    objects+=(-object "$build/fuzz/fuzz_$target")
done
"$profdata" merge -sparse "$profiles"/*.profdata -o "$profiles/all.profdata"
plugin="$build/src/vova.so"
[ -f "$plugin" ] || plugin=$(find "$build" -name vova.so | head -1)

# Lines and branches of the files whose names match a pattern (the report's
# rows: name, regions, missed, %, functions, missed, %, lines, missed, %,
# branches, missed, %). The names are matched in the rows, not given to
# llvm-cov: built through ccache they are relative paths, which its own
# source filter does not match.
totals() {
    local profile=$1 pattern=$2
    "$cov" report "${objects[@]:1}" -object "$plugin" -instr-profile="$profile" 2>/dev/null |
        awk -v pattern="$pattern" '
            $1 ~ pattern && NF == 13 { l += $8; ml += $9; b += $11; mb += $12 }
            END {
                printf "lines %d of %d (%.1f%%), branches %d of %d (%.1f%%)\n",
                    l - ml, l, l ? 100 * (l - ml) / l : 0, b - mb, b, b ? 100 * (b - mb) / b : 0
            }'
}

echo
echo "Coverage of the committed inputs (lines and branches reached)"
printf '  %-44s %s\n' "src/ (the plugin, all targets)" "$(totals "$profiles/all.profdata" '^src/')"
# Each tools parser with the target that reaches it.
while read -r target label pattern; do
    case " $targets " in *" $target "*) ;; *) continue ;; esac
    printf '  %-44s %s\n' "$label ($target)" "$(totals "$profiles/$target.profdata" "$pattern")"
done <<'EOF'
settings settings-reader ^src/settings/
record_images record-decode ^tools/vova-host/record/
elf_files ELF-reader ^tools/vova-host/fit/elf_file
modbus_replies Modbus-link ^tools/vova-host/line/(modbus_link|round_runner)
queue_files MQTT-queue ^tools/vova-host/mqtt/mqtt_queue
site_files site-file-reader ^tools/vova-host/site/site_file
live_requests live-routing ^tools/vova-host/live/live_routes
modbus_requests Modbus-server-requests ^tools/vova-host/server/modbus_requests
EOF
