# Sourced by the project's scripts: installs the Debian packages named when
# any of them is missing (apt-get update once, then apt-get install -y).
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    if [ -z "${VOVA_APT_UPDATED:-}" ]; then
        $sudo apt-get update -qq
        export VOVA_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What a native build of the plugin, the host tools and the tests needs
# (mbpoll: a Modbus master nobody here wrote, reading through vova-host's
# Modbus server).
VOVA_NATIVE_PACKAGES=(cmake ninja-build g++ make pkg-config file binutils
    libjsoncpp-dev libboost-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
    libmodbus-dev libsqlite3-dev libcli11-dev help2man socat
    libmosquitto-dev mosquitto mosquitto-clients openssl libyaml-cpp-dev
    libssl-dev libcrypt-dev curl libsystemd-dev zlib1g-dev mbpoll)
# Node.js and npm fetch the live page's chart library (and the browser test's
# driver). Some Node.js builds bring npm along; then Debian's is not asked for.
VOVA_NATIVE_PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || VOVA_NATIVE_PACKAGES+=(npm)

# What the live page's tests use: a real browser with a CJK font for the
# alarm texts, the Prometheus client library's parser for /metrics, and a
# real Prometheus (its promtool too) that scrapes vova-host.
VOVA_BROWSER_PACKAGES=(chromium fonts-wqy-zenhei python3 python3-prometheus-client prometheus)

# What the cross build for the controllers (mipsel, run under qemu) and its
# package need.
VOVA_TARGET_PACKAGES=(g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user dpkg-dev file)

# What the checked builds need: the sanitizers' run-time libraries come with
# g++; valgrind for the memcheck run; libabigail's abidw and abidiff for the
# ABI guard.
VOVA_CHECKER_PACKAGES=(valgrind clang libclang-rt-14-dev abigail-tools)

# The compilers beside the default GCC that the plugin alone is built with
# (C++11): GCC 11, Debian's clang (14) and clang 15, and the mipsel cross GCC 11.
VOVA_COMPILER_PACKAGES=(g++-11 clang clang-15 g++-11-mipsel-linux-gnu)
