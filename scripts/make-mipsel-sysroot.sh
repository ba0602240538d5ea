#!/usr/bin/env bash
# Builds the target root that the mipsel cross build compiles against and that
# qemu-mipsel runs the tests in:
#   usr/include, usr/lib/mipsel-linux-gnu   the mipsel builds of the libraries we use,
#                                           fetched with `apt-get download` and
#                                           unpacked with `dpkg-deb -x`
#   lib/                                    the cross compiler's own libc, libstdc++
#                                           and loader (copies of /usr/mipsel-linux-gnu/lib's,
#                                           so that every link stays inside the root, as
#                                           in a copy of a controller's root)
#   usr/include/boost                       Boost's headers (the same on every architecture)
# The mipsel -dev packages cannot be installed with apt next to the amd64 ones
# (their versions lag behind), so they are only unpacked here.
# Usage: scripts/make-mipsel-sysroot.sh [SYSROOT]   (default: build/mipsel-sysroot)
# Does nothing when SYSROOT already holds this package set.
set -euo pipefail
cd "$(dirname "$0")/.."
sysroot="$(realpath -m "${1:-build/mipsel-sysroot}")"

# mipsel packages; their libraries and headers land in the target root.
packages=(
    libjsoncpp25 libjsoncpp-dev
    libmodbus5 libmodbus-dev
    libsqlite3-0 libsqlite3-dev
    libgtest-dev libgmock-dev
    libbenchmark1debian libbenchmark-dev
    libmosquitto1 libmosquitto-dev libssl3 libssl-dev
    libcrypt1 libcrypt-dev
    libyaml-cpp0.7 libyaml-cpp-dev
    zlib1g zlib1g-dev
    # sd_notify for vova-host, and the libraries libsystemd0 is linked against
    # (the linker follows them; qemu loads them)
    libsystemd0 libsystemd-dev libcap2 libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libzstd1
)
# Architecture-independent packages whose files must be found inside the target root.
packages_all=(libcli11-dev)
cross_libs=/usr/mipsel-linux-gnu/lib

stamp="$sysroot/.complete"
wanted="${packages[*]} ${packages_all[*]}"

# The loader and the runtime libraries the cross compiler links against, where
# a mipsel system keeps them (qemu-mipsel -L maps /lib to $sysroot/lib).
copy_runtime_libraries() {
    rm -rf "$sysroot/lib"
    mkdir -p "$sysroot/lib"
    cp -a "$cross_libs"/*.so.* "$sysroot/lib/"  # ld.so.1 too
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    # A root made when lib/ held links out of it gets copies.
    if [ -L "$sysroot/lib/libc.so.6" ]; then
        copy_runtime_libraries
        echo "mipsel target root: runtime libraries copied into $sysroot/lib"
    fi
    exit 0
fi

source scripts/ensure-packages.sh
ensure_packages dpkg-dev g++-mipsel-linux-gnu qemu-user libboost-dev

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    echo "Adding the mipsel architecture to dpkg"
    $sudo dpkg --add-architecture mipsel
    $sudo apt-get update -qq
fi

rm -rf "$sysroot"
mkdir -p "$sysroot/debs"
# apt's download sandbox user cannot write into a build tree owned by root.
apt_opts=(-qq)
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
to_fetch=("${packages[@]/%/:mipsel}" "${packages_all[@]}")
if ! (cd "$sysroot/debs" && apt-get download "${apt_opts[@]}" "${to_fetch[@]}"); then
    # The package lists may predate the mipsel architecture: refresh once.
    $sudo apt-get update -qq
    (cd "$sysroot/debs" && apt-get download "${apt_opts[@]}" "${to_fetch[@]}")
fi
for deb in "$sysroot"/debs/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
done
rm -rf "$sysroot/debs"
# Packages that keep their libraries in /lib (libcrypt1): moved beside the
# others in usr/lib, since lib/ is the cross compiler's runtime below, and
# their usr/lib links pointed at the old place.
if [ -d "$sysroot/lib/mipsel-linux-gnu" ]; then
    mkdir -p "$sysroot/usr/lib/mipsel-linux-gnu"
    for f in "$sysroot"/lib/mipsel-linux-gnu/*; do
        name=$(basename "$f")
        rm -f "$sysroot/usr/lib/mipsel-linux-gnu/$name"
        mv "$f" "$sysroot/usr/lib/mipsel-linux-gnu/$name"
    done
    for link in "$sysroot"/usr/lib/mipsel-linux-gnu/*.so; do
        target=$(readlink "$link" || true)
        case "$target" in
            */lib/mipsel-linux-gnu/*) ln -sfn "$(basename "$target")" "$link" ;;
        esac
    done
fi

copy_runtime_libraries

mkdir -p "$sysroot/usr/include"
ln -sfn /usr/include/boost "$sysroot/usr/include/boost"

echo "$wanted" >"$stamp"
echo "mipsel target root ready: $sysroot"
