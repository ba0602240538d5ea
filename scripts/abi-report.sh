#!/usr/bin/env bash
# Prints the ABI report of a built vova.so: what it takes from the system it
# is loaded on and from its host.
#
#   the one export; the NEEDED libraries; the newest GLIBC_, GLIBCXX_,
#   CXXABI_ (and GCC_) versions it asks for; the std::string ABI its host and
#   jsoncpp interface uses; for MIPS the ISA, FP ABI, NaN encoding and e_flags;
#   the host symbols it leaves undefined, demangled.
#
# Usage: scripts/abi-report.sh VOVA_SO [REPORT]   (REPORT: write it there, not to stdout)
# READELF and CXXFILT name the tools (default readelf, c++filt; any readelf
# reads every machine's ELF files). Exit 2 when VOVA_SO is not an ELF file.
set -euo pipefail

readelf=${READELF:-readelf}
cxxfilt=${CXXFILT:-c++filt}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 VOVA_SO [REPORT]" >&2
    exit 2
fi
so=$1
if [ $# -eq 2 ]; then  # whole or not at all
    partial="$2.partial"
    trap 'rm -f "$partial"' EXIT
    bash "$0" "$so" >"$partial"
    mv "$partial" "$2"
    exit 0
fi
if [ ! -r "$so" ] || [ ! -f "$so" ]; then
    echo "abi-report: $so: no such readable file" >&2
    exit 2
fi
if ! header=$(LC_ALL=C "$readelf" -h "$so" 2>/dev/null); then
    echo "abi-report: $so: not an ELF file" >&2
    exit 2
fi

field() {  # <name> from readelf -h's "  Name:   value" lines
    sed -n "s/^ *$1: *//p" <<<"$header"
}

# Dynamic symbols as "<UND|DEF> <GLOBAL|WEAK|...> <name>[@version]", one a line.
# The section index is the first field after the visibility that is UND, ABS,
# COM or a number (MIPS visibilities may carry a bracketed note).
symbols=$(LC_ALL=C "$readelf" --dyn-syms -W "$so" | awk '
    $1 ~ /^[0-9]+:$/ && $5 != "LOCAL" {
        for (i = 7; i <= NF; i++) if ($i ~ /^(UND|ABS|COM|[0-9]+)$/) break
        if (i >= NF) next
        print ($i == "UND" ? "UND" : "DEF"), $5, $(i + 1)
    }')

demangle() { "$cxxfilt"; }

exports=$(awk '$1 == "DEF" && ($2 == "GLOBAL" || $2 == "WEAK") { sub(/@.*/, "", $3); print $3 }' <<<"$symbols" |
    sort -u)
# Undefined, unversioned and not weak: resolved by the host process or an
# unversioned library (jsoncpp).
unversioned=$(awk '$1 == "UND" && $2 != "WEAK" && $3 !~ /@/ { print $3 }' <<<"$symbols" | demangle)
json_pattern='^((typeinfo|typeinfo name|vtable|VTT|construction vtable|non-virtual thunk to|virtual thunk to) (for )?)?Json::'
host=$(grep -Ev "$json_pattern" <<<"$unversioned" | sort || true)
json=$(grep -E "$json_pattern" <<<"$unversioned" | sort || true)

# Version names asked of each library (readelf -V, "Version needs" section).
needs=$(LC_ALL=C "$readelf" -V -W "$so" | awk '
    /^Version needs section/ { inside = 1; next }
    /^Version (symbols|definition) section/ { inside = 0 }
    inside && /Name:/ { for (i = 1; i <= NF; i++) if ($i == "Name:") print $(i + 1) }')

newest() {  # <family prefix, e.g. GLIBCXX_> → the newest version asked of it
    grep -E "^$1[0-9]" <<<"$needs" | sort -V | tail -n 1 || true
}

count_lines() { [ -z "$1" ] && echo 0 || wc -l <<<"$1"; }

echo "ABI report: $(basename "$so")"
echo
echo "File:     $(field Class), $(field Data | sed 's/.*, //'), $(field Machine)"
echo "Exports:  ${exports//$'\n'/, }"
needed=$(LC_ALL=C "$readelf" -d -W "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
echo "NEEDED:   ${needed//$'\n'/, }"
echo
echo "Newest symbol versions it asks for:"
for family in GLIBC_ GLIBCXX_ CXXABI_ GCC_; do
    version=$(newest "$family")
    printf '  %-9s %s\n' "$family" "${version:-(none)}"
done
others=$(grep -Ev '^(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9]' <<<"$needs" | sort -V | paste -sd ' ' || true)
[ -n "$others" ] && echo "  other     $others"
echo
# The string ABI shows in the mangled names of what the plugin takes from the
# host and jsoncpp: std::__cxx11::basic_string (new) or std::string (old).
interface="$unversioned"
if grep -qE '__cxx11|\[abi:cxx11\]' <<<"$interface"; then
    string_abi="cxx11 (_GLIBCXX_USE_CXX11_ABI=1): $(grep -cE '__cxx11|\[abi:cxx11\]' <<<"$interface") host and jsoncpp symbols name std::__cxx11 strings"
elif grep -qE 'std::(string|basic_string|wstring)' <<<"$interface"; then
    string_abi="old (_GLIBCXX_USE_CXX11_ABI=0): host and jsoncpp symbols name std::string, none std::__cxx11"
else
    string_abi="none: no host or jsoncpp symbol names a std::string"
fi
echo "String ABI: $string_abi"

if [[ $(field Machine) == *MIPS* ]]; then
    attributes=$(LC_ALL=C "$readelf" -A -W "$so")
    isa=$(sed -n 's/^ISA: *//p' <<<"$attributes" | head -n 1)
    fp=$(sed -n 's/^FP ABI: *//p' <<<"$attributes" | head -n 1)
    [ -n "$fp" ] || fp=$(sed -n 's/^ *Tag_GNU_MIPS_ABI_FP: *//p' <<<"$attributes" | head -n 1)
    flags=$(field Flags)
    if [[ $flags == *nan2008* ]]; then nan="IEEE 754-2008 (EF_MIPS_NAN2008 set)"; else nan="legacy (EF_MIPS_NAN2008 clear)"; fi
    echo
    echo "MIPS:"
    echo "  ISA:          ${isa:-(no ABI flags; see e_flags)}"
    echo "  FP ABI:       ${fp:-(not recorded)}"
    echo "  NaN encoding: $nan"
    echo "  e_flags:      $flags"
fi

echo
echo "Host symbols it leaves undefined ($(count_lines "$host")):"
[ -n "$host" ] && sed 's/^/  /' <<<"$host"
echo
echo "jsoncpp symbols it needs: $(count_lines "$json")"
