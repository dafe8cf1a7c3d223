#!/usr/bin/env bash
# Builds libsodium for Windows (x86_64-w64-mingw32, static) from Debian's source package, so that the
# Windows build checks signatures with the same library as the Linux build. Debian has no Windows
# build of it. The result is cached: a second run with the same script returns at once.
#
# Usage: scripts/build-libsodium-windows.sh <work folder>
# Leaves <work folder>/install/include/sodium.h and <work folder>/install/lib/libsodium.a.
#
# The source comes through apt with a source list, a lists folder and a cache of this build's own,
# all given as options of each apt command: the machine's apt sources and package lists stay as
# they are. The source list has a deb-src entry for each of the machine's own Debian deb entries.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <work folder>" >&2; exit 2; }
mkdir -p "$1"
work=$(cd "$1" && pwd)
install="$work/install"
stamp="$install/built-by"

# The script's own hash marks the build: a changed script (other options) builds anew.
recipe=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$install/lib/libsodium.a" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$recipe" ]; then
    exit 0
fi

for tool in x86_64-w64-mingw32-gcc-posix apt-get dpkg-source autoreconf libtoolize make; do
    command -v "$tool" >/dev/null || { echo "$0: $tool missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

rm -rf "$work/apt" "$work/source" "$install"
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/source"

apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' 'Origin: Debian' |
    awk '!seen[$0]++ { print "deb-src " $0 }' >"$work/apt/sources.list"
[ -s "$work/apt/sources.list" ] || { echo "$0: the machine has no Debian deb entry to take the source from" >&2; exit 1; }

apt_options=(
    -o "Dir::Etc::SourceList=$work/apt/sources.list"
    -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache=$work/apt/cache"
)
echo "libsodium for Windows: fetching Debian's source package"
apt-get "${apt_options[@]}" -qq update
# apt downloads as its own user where it can write.
[ "$(id -u)" -ne 0 ] || ! id _apt >/dev/null 2>&1 || chown _apt "$work/source"
(cd "$work/source" && apt-get "${apt_options[@]}" -qq source --download-only libsodium)
dsc=$(find "$work/source" -maxdepth 1 -name 'libsodium_*.dsc' | head -n 1)
[ -n "$dsc" ] || { echo "$0: apt gave no libsodium source package" >&2; exit 1; }
# apt checked the files against the signed index already; dpkg-source checks them against the .dsc.
dpkg-source --extract "$dsc" "$work/source/libsodium" >"$work/extract.log" 2>&1 ||
    { cat "$work/extract.log" >&2; exit 1; }

# --enable-minimal keeps the parts the programs use (Ed25519 signatures, BLAKE2b, secret boxes,
# base64) and leaves out the rest; tests/win32 check the signature parts on the built library.
echo "libsodium for Windows: building $(basename "$dsc" .dsc)"
cd "$work/source/libsodium"
./autogen.sh -s >"$work/autogen.log" 2>&1 || { cat "$work/autogen.log" >&2; exit 1; }
./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix --prefix="$install" \
    --disable-shared --enable-static --enable-minimal >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make install >>"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
echo "$recipe" >"$stamp"
