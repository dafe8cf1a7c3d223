#!/usr/bin/env bash
# Builds the programs and shows the agent at work in a throw-away sandbox: it starts, writes its
# settings with their defaults, puts the launcher in place of the sample browser's ovt.exe, and is
# uninstalled again. Nothing outside the sandbox is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

sandbox=$(mktemp -d /tmp/orvanta-demo-XXXXXX)
cleanup() {
    [ -n "${agent_pid:-}" ] && kill "$agent_pid" 2>/dev/null || true
    rm -rf "$sandbox"
}
trap cleanup EXIT

export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/home/.config" XDG_DATA_HOME="$sandbox/home/.local/share"
export XDG_RUNTIME_DIR="$sandbox/run" XDG_CONFIG_DIRS="$sandbox/etc/xdg"
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$sandbox/run" "$sandbox/browser" "$sandbox/agent" "$HOME/orvanta"
chmod 700 "$sandbox/run"
printf '[INSTALL]\nMAINDIR=%s\n[USER PREFS]\nORVANTA DIRECTORY=%s\n' "$sandbox/browser" "$HOME/orvanta" \
    > "$XDG_CONFIG_HOME/ovt.ini"
printf '#!/bin/sh\necho "sample browser started"\n' > "$sandbox/browser/ovt.exe"
chmod 755 "$sandbox/browser/ovt.exe"
cp build/default/bin/OVTHotlist.exe build/default/bin/ovtx.exe "$sandbox/agent/" 2>/dev/null ||
    cp build/default/bin/OVTHotlist.exe "$sandbox/agent/"

echo "== Starting the agent in $sandbox"
"$sandbox/agent/OVTHotlist.exe" &
agent_pid=$!
for _ in $(seq 100); do [ -f "$XDG_CONFIG_HOME/Orvanta/OVTHotlist.conf" ] && break; sleep 0.1; done
sleep 0.5
echo "== Its settings ($XDG_CONFIG_HOME/Orvanta/OVTHotlist.conf):"
sed 's/^Pass=.*/Pass=<protected>/' "$XDG_CONFIG_HOME/Orvanta/OVTHotlist.conf"
echo "== The browser folder:"
ls -l "$sandbox/browser"

echo "== Uninstalling (OVTHotlist.exe -uninstall)"
"$sandbox/agent/OVTHotlist.exe" -uninstall
wait "$agent_pid" && agent_pid=""
echo "== The agent has ended; the browser folder and settings after uninstalling:"
ls -l "$sandbox/browser"
[ -e "$XDG_CONFIG_HOME/Orvanta" ] && echo "settings still present" || echo "settings removed"
