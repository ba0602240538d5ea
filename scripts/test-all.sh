#!/usr/bin/env bash
# The project's test command. Runs every stage below in turn, each in the build
# tree named, goes on after a failed stage, then prints a summary naming each
# stage and ends with "N passed, M failed" (stages). Exits non-zero if any
# stage failed. Installs what it needs.
#
#   doc links       (none)          the relative links of README.md and docs/*.md
#                                   (scripts/check-doc-links.py)
#   native          build/native    the suite on the build machine
#   host variant    build/host-variant  the tests that cross the host contract
#                                   (HOST_VARIANT_TESTS) with the plugin and the
#                                   stand-in host built against a second build of
#                                   it (tests/host-variant/include)
#   old string ABI  build/old-abi   vova.so alone with _GLIBCXX_USE_CXX11_ABI=0, its
#                                   symbols checked
#   ABI guard       build/abi       the host-facing interface against abi/host-interface.abi
#   other compilers build/plugin-*  vova.so alone (C++11) built and its symbol
#                                   checks run with each compiler of
#                                   OTHER_COMPILERS (GCC 11, clang 14, clang 15),
#                                   not the default one, and
#                                   with Debian's mipsel GCC 11 through
#                                   cmake/toolchains/cross-gcc.cmake
#   mipsel (qemu)   build/mipsel    the suite cross-built for the controllers,
#                                   run under qemu-mipsel
#   guide examples  (none)          docs/integrator.md's ABI report and fit check
#                                   are what the native and mipsel trees give
#                                   (scripts/guide-examples.sh --check)
#   package         build/packages  the controller package (.tar.gz and mipsel .deb)
#                                   and the tools packages (amd64 and mipsel)
#   sanitizers      build/sanitize  the suite under AddressSanitizer, LeakSanitizer
#                                   and UndefinedBehaviorSanitizer
#   leaks           build/native    the suite under valgrind memcheck: the native
#                                   tree reconfigured (VOVA_MEMCHECK changes no
#                                   compiled file), then set back
#   fuzzing         build/fuzz      each libFuzzer target for a bounded time
#                                   (FUZZ_SECONDS, default 22) on its corpus
#
# A new stage is a function and a line in STAGES.
# VOVA_JOBS sets the parallel jobs (default 2).
#
#   bash scripts/test-all.sh           every stage (the test command, and CI's)
#   bash scripts/test-all.sh --quick   the daily loop: the stages named in QUICK_STAGES
#
# Any other argument: a usage line on standard error, exit status 2.
set -uo pipefail
cd "$(dirname "$0")/.."

QUICK_STAGES=("doc links" "native" "mipsel (qemu)")
quick=
case "${1-}|$#" in
    "|0") ;;
    "--quick|1") quick=1 ;;
    *)
        echo "test-all.sh: unknown arguments '$*'; usage: bash scripts/test-all.sh [--quick]" >&2
        exit 2
        ;;
esac

source scripts/ensure-packages.sh
if [ -n "$quick" ]; then
    ensure_packages "${VOVA_NATIVE_PACKAGES[@]}" "${VOVA_TARGET_PACKAGES[@]}" "${VOVA_BROWSER_PACKAGES[@]}" || exit 1
else
    ensure_packages "${VOVA_NATIVE_PACKAGES[@]}" "${VOVA_TARGET_PACKAGES[@]}" "${VOVA_CHECKER_PACKAGES[@]}" \
        "${VOVA_BROWSER_PACKAGES[@]}" "${VOVA_COMPILER_PACKAGES[@]}" || exit 1
fi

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

pages_name_manuals() {  # <manual page>...
    local page
    for page in "$@"; do
        grep -qF '/usr/share/doc/vova\-tools/' "$page" || { echo "$page does not name the manuals"; return 1; }
    done
}

abi_report_is_mips() {  # <deb>
    local report
    report=$(dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/share/doc/vova/ABI-REPORT.txt) || return 1
    grep -q "^File: .*MIPS" <<<"$report" && grep -q "^  ISA: " <<<"$report"
}

# Every relative link of the README and the manuals leads to a file that is
# there, and every #anchor to one of its headings. Takes a second.
stage_doc_links() {
    python3 scripts/check-doc-links.py
}

# Line tables and symbols (-g1), as in the mipsel tree: a failing test, a
# valgrind report and gdb's backtrace name function, file and line, and the
# tree builds in two thirds of the time of full debug information.
stage_native() {
    build_and_test native -DVOVA_MEMCHECK=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
}

# The tests that cross the host contract: the plugin's and the stand-in
# host's own, and vova-host driving the plugin through it (one cabinet, a
# site of many devices, injected faults, the fit check). What vova-host makes
# of a record afterwards (files, MQTT, the page) does not depend on the
# host's layout and is tested in the other trees; so is the conformance
# unit, which reads the shipped headers whichever tree runs it.
HOST_VARIANT_TESTS=(plugin_frame_test plugin_symbols_test plugin_string_abi_test abi_report_test
    device_lifetime_test alarm_signals_test round_allocations_test settings_test
    standin_device_state_test polling_sequence_test round_completion_test soak_test soak_valgrind
    scale_run_test polling_over_modbus_test fault_injection_test round_runner_test site_test
    plugin_fit_test fuzz_answer_sequences_inputs fuzz_settings_inputs fuzz_modbus_replies_inputs)
# What those tests run.
HOST_VARIANT_TARGETS=(vova vova_abi_report host_standin vova-host vova-sim vova_scale_host vova_scale_cabinets
    plugin_frame_test device_lifetime_test alarm_signals_test round_allocations_test settings_test
    standin_device_state_test polling_sequence_test round_completion_test soak_test
    polling_over_modbus_test fault_injection_test round_runner_test site_test plugin_fit_test
    fuzz_answer_sequences fuzz_settings fuzz_modbus_replies)

# Nobody steps through this tree's programs with a debugger: built without
# debug information, in two thirds of the time.
stage_host_variant() {
    local dir=build/host-variant
    local only
    only="^($(IFS='|'; echo "${HOST_VARIANT_TESTS[*]}"))\$"
    cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli \
        -DVOVA_HOST_INCLUDE_DIR="$PWD/tests/host-variant/include" -DVOVA_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" &&
        cmake --build "$dir" -j"$JOBS" --target "${HOST_VARIANT_TARGETS[@]}" &&
        expect "every test of the host variant's list is there" \
            test "$(ctest --test-dir "$dir" -N -R "$only" | grep -c ' Test *#')" = "${#HOST_VARIANT_TESTS[@]}" &&
        ctest --test-dir "$dir" --output-on-failure -j"$JOBS" -R "$only"
}

stage_old_string_abi() {
    build_and_test old-abi -DVOVA_OLD_STRING_ABI=ON
}

stage_abi_guard() {
    bash scripts/abi-guard.sh check build/abi
}

# The plugin's own sources with the compilers beside the default GCC that
# Debian offers here: their warning options and C++11 support differ. Then
# as an integrator builds it with an SDK: the generic cross toolchain file,
# a compiler named by a version suffix, jsoncpp found through pkg-config.
OTHER_COMPILERS=(g++-11 clang++ clang++-15)
stage_other_compilers() {
    local cxx
    for cxx in "${OTHER_COMPILERS[@]}"; do
        echo "---- $cxx"
        build_and_test "plugin-$cxx" -DVOVA_PLUGIN_ONLY=ON -DCMAKE_CXX_COMPILER="$cxx" || return 1
    done
    echo "---- mipsel-linux-gnu-g++-11, jsoncpp through pkg-config"
    bash scripts/make-mipsel-sysroot.sh &&
        build_and_test plugin-mipsel-gcc11 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cross-gcc.cmake \
            -DVOVA_CROSS_PREFIX=mipsel-linux-gnu- -DVOVA_CROSS_SUFFIX=-11 \
            -DVOVA_SYSROOT="$PWD/build/mipsel-sysroot" -DVOVA_PLUGIN_ONLY=ON \
            -DCMAKE_DISABLE_FIND_PACKAGE_jsoncpp=ON &&
        expect "the GCC 11 vova.so is built for 32-bit little-endian MIPS" \
            is_mips_plugin build/plugin-mipsel-gcc11/src/vova.so
}

# Line tables and symbols (-g1): what places a crash address from a controller
# at its function and line; the packages made from this tree are stripped.
stage_mipsel() {
    bash scripts/make-mipsel-sysroot.sh &&
        build_and_test mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel-linux-gnu.cmake \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" &&
        expect "vova.so is built for 32-bit little-endian MIPS" is_mips_plugin build/mipsel/src/vova.so
}

# The integrator's guide shows today's ABI report and fit check of the mipsel
# build (after the native and mipsel stages).
stage_guide_examples() {
    bash scripts/guide-examples.sh --check
}

stage_package() {
    bash scripts/package-mipsel.sh || return 1
    local deb tgz
    deb=$(ls build/packages/vova_*_mipsel.deb) && tgz=$(ls build/packages/vova-*-mipsel.tar.gz) || return 1
    expect "the .deb is for mipsel" test "$(dpkg-deb -f "$deb" Architecture)" = mipsel &&
        expect "the .deb holds the plugin, README, licence and ABI report" package_holds "$(dpkg-deb -c "$deb")" \
            ./usr/lib/vova/plugins/vova.so ./usr/share/doc/vova/README.md ./usr/share/doc/vova/LICENSE \
            ./usr/share/doc/vova/ABI-REPORT.txt &&
        expect "the archive holds the plugin, README, licence and ABI report" package_holds "$(tar tzf "$tgz")" \
            /lib/vova/plugins/vova.so /share/doc/vova/README.md /share/doc/vova/LICENSE \
            /share/doc/vova/ABI-REPORT.txt &&
        expect "the packaged ABI report is the mipsel plugin's" abi_report_is_mips "$deb"
}

# The tools packages: what they hold, their dependencies, and the mipsel
# programs run under qemu from the unpacked .deb, beside the plugin's.
stage_tools_package() {
    bash scripts/package-tools.sh || return 1
    local arch deb tgz doc_files
    doc_files=(README.md LICENSE $(cd docs && printf 'docs/%s\n' *.md *.png))
    for arch in amd64 mipsel; do
        deb=$(ls build/packages/vova-tools_*_"$arch".deb) &&
            tgz=$(ls build/packages/vova-tools-*-"$arch".tar.gz) || return 1
        expect "the $arch tools .deb is for $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch" &&
            expect "the $arch tools .deb depends on libmodbus5, libsqlite3-0, libmosquitto1 and libyaml-cpp0.7" \
                grep -q "libmodbus5.*libsqlite3-0.*libmosquitto1.*libyaml-cpp0.7" <<<"$(dpkg-deb -f "$deb" Depends)" &&
            expect "the $arch tools .deb holds the programs, library, manual pages and units" \
                package_holds "$(dpkg-deb -c "$deb")" ./usr/bin/vova-host ./usr/bin/vova-sim \
                ./usr/lib/vova/libhost_standin.so ./usr/share/man/man1/vova-host.1 \
                ./usr/share/man/man1/vova-sim.1 ./usr/share/doc/vova-tools/examples/vova-host.service \
                ./usr/share/doc/vova-tools/examples/vova-host-site@.service \
                ./usr/share/doc/vova-tools/examples/site.yaml &&
            expect "the $arch tools .deb holds the README and every manual" \
                package_holds "$(dpkg-deb -c "$deb")" "${doc_files[@]/#/./usr/share/doc/vova-tools/}" &&
            expect "the $arch tools archive holds the programs" package_holds "$(tar tzf "$tgz")" \
                /bin/vova-host /bin/vova-sim /lib/vova/libhost_standin.so || return 1
    done
    local root=build/packages/unpacked
    rm -rf "$root" && mkdir -p "$root" &&
        dpkg-deb -x "$(ls build/packages/vova-tools_*_mipsel.deb)" "$root" &&
        dpkg-deb -x "$(ls build/packages/vova_*_mipsel.deb)" "$root" || return 1
    local qemu=(qemu-mipsel -L build/mipsel-sysroot)
    expect "the mipsel vova-host runs under qemu" \
        grep -qx "vova-host [0-9.]*" <<<"$("${qemu[@]}" "$root/usr/bin/vova-host" --version)" &&
        expect "the mipsel vova-sim runs under qemu" \
            grep -qx "vova-sim [0-9.]*" <<<"$("${qemu[@]}" "$root/usr/bin/vova-sim" --version)" &&
        expect "the mipsel vova-host loads the packaged plugin" \
            grep -q "a round polls 26 reads" <<<"$("${qemu[@]}" "$root/usr/bin/vova-host" check 2>/dev/null)" &&
        expect "the manual pages name the installed manuals" \
            pages_name_manuals "$root"/usr/share/man/man1/vova-{host,sim}.1
    local ok=$?
    rm -rf "$root"
    return $ok
}

# The benchmarks are no tests: the checked builds leave them out.
stage_sanitizers() {
    build_and_test sanitize -DVOVA_SANITIZE=ON -DVOVA_BUILD_BENCH=OFF
}

stage_leaks() {
    local status=0
    build_and_test native -DVOVA_MEMCHECK=ON || status=1
    cmake -S . -B build/native --no-warn-unused-cli -DVOVA_MEMCHECK=OFF >/dev/null || status=1
    return "$status"
}

stage_fuzzing() {
    bash scripts/fuzz.sh
}

STAGES=(
    "doc links|stage_doc_links"
    "native|stage_native"
    "host variant|stage_host_variant"
    "old string ABI (plugin alone)|stage_old_string_abi"
    "ABI guard (abidiff)|stage_abi_guard"
    "plugin alone, other compilers (GCC 11, clang 14 and 15, mipsel GCC 11)|stage_other_compilers"
    "mipsel (qemu)|stage_mipsel"
    "guide examples|stage_guide_examples"
    "package (mipsel)|stage_package"
    "tools packages (amd64, mipsel)|stage_tools_package"
    "sanitizers (asan+lsan+ubsan)|stage_sanitizers"
    "leaks (valgrind)|stage_leaks"
    "fuzzing (libFuzzer)|stage_fuzzing"
)

# Whether the stage named $1 runs in this call.
selected() {
    [ -z "$quick" ] && return 0
    local name
    for name in "${QUICK_STAGES[@]}"; do
        [ "$name" = "$1" ] && return 0
    done
    return 1
}

summary=()
passed=0
failed=0
for stage in "${STAGES[@]}"; do
    name=${stage%%|*}
    run=${stage#*|}
    selected "$name" || continue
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
