#!/usr/bin/env bash
# The integrator's guide shows a real ABI report (step 5) and a real fit check
# (step 6) of Debian's mipsel build. This script makes both from today's build
# and writes them into docs/integrator.md between their markers:
#
#   <!-- guide-example NAME: made by scripts/guide-examples.sh -->
#   (an indented block)
#   <!-- end guide-example -->
#
#   bash scripts/guide-examples.sh           rewrite the examples
#   bash scripts/guide-examples.sh --check   exit 1, with a diff, when the guide
#                                            shows other output than the build gives
#
# Needs build/mipsel (the test command's mipsel stage), build/mipsel-sysroot
# and a vova-host of the build machine (VOVA_HOST, default
# build/native/tools/vova-host/vova-host). Any other argument: usage, exit 2.
set -euo pipefail
cd "$(dirname "$0")/.."

guide=docs/integrator.md
check=
case "${1-}|$#" in
    "|0") ;;
    "--check|1") check=1 ;;
    *)
        echo "guide-examples.sh: unknown arguments '$*'; usage: bash scripts/guide-examples.sh [--check]" >&2
        exit 2
        ;;
esac

host_program=${VOVA_HOST:-build/native/tools/vova-host/vova-host}
plugin=build/mipsel/src/vova.so
standin=build/mipsel/tools/host-standin/libhost_standin.so
for file in "$host_program" "$plugin" "$standin" build/mipsel-sysroot/.complete; do
    [ -e "$file" ] || { echo "guide-examples.sh: $file is missing: build the native and mipsel trees first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Step 5: the report's summary, from Exports to e_flags, without blank lines
# and section titles.
READELF=mipsel-linux-gnu-readelf bash scripts/abi-report.sh "$plugin" |
    sed -n '/^Exports:/,/^  e_flags:/p' | grep -v -e '^$' -e '^[A-Z][A-Za-z ]*:$' >"$work/abi-report"

# Step 6: the fit check as the guide runs it.
{
    echo "\$ vova-host check-plugin $plugin --sysroot build/mipsel-sysroot \\"
    echo "      --host $standin"
    "$host_program" check-plugin "$plugin" --sysroot build/mipsel-sysroot --host "$standin" || true
} >"$work/fit-check"

python3 - "$guide" "$work" <<'PY'
import pathlib, re, sys
guide, work = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
text = guide.read_text()
for name in ("abi-report", "fit-check"):
    body = "".join("    " + line + "\n" for line in (work / name).read_text().splitlines())
    pattern = re.compile(r"(<!-- guide-example %s: [^\n]*-->\n\n)(.*?)(\n<!-- end guide-example -->)" % name, re.S)
    if not pattern.search(text):
        sys.exit("guide-examples.sh: %s has no guide-example %s" % (guide, name))
    text = pattern.sub(lambda m: m.group(1) + body + m.group(3), text)
(work / "guide").write_text(text)
PY

if [ -n "$check" ]; then
    if ! diff -u "$guide" "$work/guide"; then
        echo "guide-examples.sh: $guide shows other output than today's build; run bash scripts/guide-examples.sh" >&2
        exit 1
    fi
    echo "the guide's examples are today's output"
else
    cp "$work/guide" "$guide"
fi
