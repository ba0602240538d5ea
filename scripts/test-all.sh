#!/usr/bin/env bash
# The project's test command. Runs every stage below in turn, each in its own
# build tree, goes on after a failed stage, then prints a summary naming each
# stage and ends with "N passed, M failed" (stages). Exits non-zero if any
# stage failed. Installs what it needs.
#
#   native          build/native    the suite on the build machine
#   mipsel (qemu)   build/mipsel    the suite cross-built for the controllers,
#                                   run under qemu-mipsel
#   package         build/packages  the controller package (.tar.gz and mipsel .deb)
#   sanitizers      build/sanitize  the suite under AddressSanitizer, LeakSanitizer
#                                   and UndefinedBehaviorSanitizer
#   leaks           build/memcheck  the suite under valgrind memcheck
#   fuzzing         build/fuzz      each libFuzzer target for a bounded time
#                                   (FUZZ_SECONDS, default 30) on its corpus
#
# A new stage is a function and a line in STAGES.
# VOVA_JOBS sets the parallel jobs (default 2).
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${VOVA_NATIVE_PACKAGES[@]}" "${VOVA_TARGET_PACKAGES[@]}" "${VOVA_CHECKER_PACKAGES[@]}" \
    "${VOVA_BROWSER_PACKAGES[@]}" || exit 1

JOBS=${VOVA_JOBS:-2}

# Configures build/<dir> with the remaining arguments, builds it and runs its tests.
build_and_test() {
    local dir=build/$1
    shift
    cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli "$@" &&
        cmake --build "$dir" -j"$JOBS" &&
        ctest --test-dir "$dir" --output-on-failure -j"$JOBS"
}

# Fails with a message unless <command...> succeeds.
expect() {
    local what=$1
    shift
    "$@" && return 0
    echo "FAILED: $what"
    return 1
}

is_mips_plugin() {
    local kind
    kind=$(file -b "$1")
    echo "$1: $kind"
    [[ $kind == "ELF 32-bit LSB shared object, MIPS"* ]]
}

package_holds() {  # <listing> <path>...
    local listing=$1
    shift
    local path
    for path in "$@"; do
        grep -q -- "$path\$" <<<"$listing" || { echo "missing $path"; return 1; }
    done
}

stage_native() {
    build_and_test native
}

stage_mipsel() {
    bash scripts/make-mipsel-sysroot.sh &&
        build_and_test mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel-linux-gnu.cmake &&
        expect "vova.so is built for 32-bit little-endian MIPS" is_mips_plugin build/mipsel/src/vova.so
}

stage_package() {
    bash scripts/package-mipsel.sh || return 1
    local deb tgz
    deb=$(ls build/packages/vova_*_mipsel.deb) && tgz=$(ls build/packages/vova-*-mipsel.tar.gz) || return 1
    expect "the .deb is for mipsel" test "$(dpkg-deb -f "$deb" Architecture)" = mipsel &&
        expect "the .deb holds the plugin, README and licence" package_holds "$(dpkg-deb -c "$deb")" \
            ./usr/lib/vova/plugins/vova.so ./usr/share/doc/vova/README.md ./usr/share/doc/vova/LICENSE &&
        expect "the archive holds the plugin, README and licence" package_holds "$(tar tzf "$tgz")" \
            /lib/vova/plugins/vova.so /share/doc/vova/README.md /share/doc/vova/LICENSE
}

stage_sanitizers() {
    build_and_test sanitize -DVOVA_SANITIZE=ON
}

stage_leaks() {
    build_and_test memcheck -DVOVA_MEMCHECK=ON
}

stage_fuzzing() {
    bash scripts/fuzz.sh
}

STAGES=(
    "native|stage_native"
    "mipsel (qemu)|stage_mipsel"
    "package (mipsel)|stage_package"
    "sanitizers (asan+lsan+ubsan)|stage_sanitizers"
    "leaks (valgrind)|stage_leaks"
    "fuzzing (libFuzzer)|stage_fuzzing"
)

summary=()
passed=0
failed=0
for stage in "${STAGES[@]}"; do
    name=${stage%%|*}
    run=${stage#*|}
    echo
    echo "======== $name ========"
    start=$SECONDS
    if "$run"; then
        result=passed
        passed=$((passed + 1))
    else
        result=FAILED
        failed=$((failed + 1))
    fi
    took=$((SECONDS - start))
    summary+=("$(printf '%s: %s (%dm%02ds)' "$name" "$result" $((took / 60)) $((took % 60)))")
done

echo
echo "======== summary ========"
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
