#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree with cpack, unpacks it into a scratch
# root and checks what a user's machine gets: the files and their places, stripped and hardened
# programs, the computed dependencies, the conffiles, valid desktop entries and metainfo, manual
# pages, and no lintian error.
# Usage: check_package.sh <build tree>
set -euo pipefail
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
deb=$(find "$scratch/package" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" -eq 1 ] && [ -n "$deb" ] || { echo "no package made"; exit 1; }
echo "package: $(basename "$deb")"
root=$scratch/root
dpkg-deb -x "$deb" "$root"

agent_dir=usr/lib/orvanta
desktop=orvanta-ovthotlist
expected=(
    "$agent_dir/OVTHotlist.exe" "$agent_dir/ovtx.exe" "$agent_dir/ovtx-message.so" "$agent_dir/OVTHotlist.pub"
    "$agent_dir/OVTHelp.htm" usr/share/orvanta/OVTHelp.htm
    etc/orvanta/OVTHotlist.pub
    "usr/share/applications/$desktop.desktop" "etc/xdg/autostart/$desktop.desktop"
    usr/share/metainfo/com.orvanta.ovthotlist.metainfo.xml
    usr/share/man/man1/OVTHotlist.exe.1.gz usr/share/man/man1/ovtx.exe.1.gz
    usr/share/doc/orvanta-hotlist/copyright usr/share/doc/orvanta-hotlist/changelog.Debian.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$desktop.png")
done
for file in "${expected[@]}"; do
    [ -f "$root/$file" ] || fail "missing /$file"
done
# The help page is found beside the agent through a link into /usr/share.
[ -L "$root/$agent_dir/OVTHelp.htm" ] || fail "the agent's help page is no link into /usr/share"
cmp -s "$root/$agent_dir/OVTHelp.htm" "$root/usr/share/orvanta/OVTHelp.htm" || fail "the help link leads elsewhere"

for program in OVTHotlist.exe ovtx.exe ovtx-message.so; do
    path=$root/$agent_dir/$program
    [ -f "$path" ] || continue
    readelf -S "$path" | grep -qE '\.(symtab|debug_info)' && fail "$program is not stripped"
    readelf -lW "$path" | grep -q GNU_RELRO || fail "$program has no RELRO"
    readelf -dW "$path" | grep -qE 'BIND_NOW|FLAGS.*NOW' || fail "$program does not bind immediately"
done
for size in 16 48 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$desktop.png
    [ -f "$icon" ] || continue
    # The PNG header holds width and height as 32-bit numbers at bytes 16 and 20.
    side="0 0 $((size >> 8)) $((size & 255))"
    [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ' | sed 's/^ //')" = "$side $side" ] ||
        fail "the ${size}x${size} icon has another size"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6widgets6 libcurl4 libsodium23 libxcb1 libc6 qt6-qpa-plugins; do
    grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "no dependency on $package"
done
dpkg-deb -e "$deb" "$scratch/control"
for conffile in /etc/orvanta/OVTHotlist.pub "/etc/xdg/autostart/$desktop.desktop"; do
    grep -qx "$conffile" "$scratch/control/conffiles" || fail "$conffile is no conffile"
done

for entry in "usr/share/applications/$desktop.desktop" "etc/xdg/autostart/$desktop.desktop"; do
    desktop-file-validate "$root/$entry" || fail "/$entry is not valid"
    grep -qx "Exec=/$agent_dir/OVTHotlist.exe" "$root/$entry" || fail "/$entry does not start the agent"
done
for key in X-GNOME-Autostart-Phase=Applications X-KDE-autostart-after=panel; do
    grep -qx "$key" "$root/etc/xdg/autostart/$desktop.desktop" || fail "the autostart entry lacks $key"
done
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/com.orvanta.ovthotlist.metainfo.xml" ||
    fail "the metainfo is not valid"

for page in OVTHotlist.exe ovtx.exe; do
    gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "the manual page of $page is no gzip file"
    text=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>"$scratch/man.log" | col -b)
    [ -s "$scratch/man.log" ] && { cat "$scratch/man.log"; fail "the manual page of $page has errors"; }
    for word in NAME SYNOPSIS OPTIONS "EXIT STATUS"; do
        grep -q "^$word" <<<"$text" || fail "the manual page of $page has no $word"
    done
done
grep -q -- '--uninstall' <(zcat "$root/usr/share/man/man1/OVTHotlist.exe.1.gz" | sed 's/\\-/-/g') ||
    fail "the agent's manual page does not name --uninstall"

# Lintian: no error; its warnings are shown in the test's output.
lintian --fail-on error "$deb" || fail "lintian reports errors"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "the package is complete"
