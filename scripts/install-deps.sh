#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Quick when they are there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache clang-format
    qt6-base-dev qt6-l10n-tools qt6-tools-dev libcurl4-openssl-dev libssl-dev libsodium-dev libxcb1-dev libxcb-ewmh-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 python3-pyftpdlib vsftpd minisign curl openssl
    xvfb xauth xdotool openbox trayer x11-utils fonts-dejavu-core
    dbus-daemon dbus-x11 python3-dbus python3-gi
    procps
    dpkg-dev lintian desktop-file-utils appstream man-db bsdextrautils
    # The Windows build: cross compilers, Wine to run its tests, and what builds libsodium from
    # Debian's source (scripts/build-libsodium-windows.sh); GoogleTest's sources come with libgtest-dev.
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
    autoconf automake libtool-bin googletest
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# With their recommended packages, as the tests were made with them.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
