#!/usr/bin/env bash
# Shows a full menu update in a throw-away sandbox, as a user would live it:
#   an update server on 127.0.0.1 with a few dated installers signed by a key made for the demo,
#   a sample browser installation, the agent installed beside it with the publisher's key,
#   then the user's start of the browser through the launcher: the agent is asked for the update,
#   asks the user, downloads the newest installer with its progress window, checks its signature,
#   runs it, records it, and the browser starts.
# With a display the real windows appear and you answer the question yourself; without one the demo
# runs on a virtual display and answers for you. Nothing outside the sandbox is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

step() { printf '\n== %s\n' "$*"; }

step "Installing what is missing and building"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

sandbox=$(mktemp -d /tmp/orvanta-demo-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -x "${agent_dir:-}/OVTHotlist.exe" ] && "$agent_dir/OVTHotlist.exe" -uninstall 2>/dev/null || true
    pkill -f "$sandbox/" 2>/dev/null || true
    rm -rf "$sandbox"
}
trap cleanup EXIT

export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/home/.config" XDG_DATA_HOME="$sandbox/home/.local/share"
export XDG_CACHE_HOME="$sandbox/home/.cache" XDG_RUNTIME_DIR="$sandbox/run" XDG_CONFIG_DIRS="$sandbox/etc/xdg"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_DIRS" "$sandbox/browser" "$HOME/orvanta" \
    "$sandbox/ftp/update" "$sandbox/publisher"
chmod 700 "$XDG_RUNTIME_DIR"

answer_for_user=""
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    step "No display: starting a virtual one (Xvfb) with a window manager"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$sandbox/display" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$sandbox/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$sandbox/display")"
    openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    answer_for_user=yes
fi
unset DBUS_SESSION_BUS_ADDRESS

step "The publisher makes a key and signs three dated menu updates"
minisign -G -f -W -p "$sandbox/publisher/key.pub" -s "$sandbox/publisher/key.sec" >/dev/null
for date in 020813 021001 020901; do
    installer="$sandbox/ftp/update/$date-update.exe"
    cat >"$installer" <<EOF
#!/bin/sh
# Orvanta menu update of $date
echo "menu items of $date" > "$HOME/orvanta/menu-items.txt"
echo "   installer $date-update.exe: new menu items written"
EOF
    minisign -S -s "$sandbox/publisher/key.sec" -m "$installer" >/dev/null
    echo "   $date-update.exe (+ .minisig)"
done

step "The update server starts on 127.0.0.1"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -d "$sandbox/ftp" >"$sandbox/ftp.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" \
    2>/dev/null && break; sleep 0.1; done
echo "   ftp://127.0.0.1:$port/update/"

step "A sample browser is installed, with its ovt.ini"
if [ -x build/default/bin/ovt_sample_browser ]; then
    cp build/default/bin/ovt_sample_browser "$sandbox/browser/ovt.exe"
else
    printf '#!/bin/sh\necho "   the sample browser runs"\n' >"$sandbox/browser/ovt.exe"
fi
chmod 755 "$sandbox/browser/ovt.exe"
export OVT_BROWSER_LOG="$sandbox/browser-starts.log"
printf '[INSTALL]\nMAINDIR=%s\n[USER PREFS]\nORVANTA DIRECTORY=%s\n' "$sandbox/browser" "$HOME/orvanta" \
    >"$XDG_CONFIG_HOME/ovt.ini"
cat "$XDG_CONFIG_HOME/ovt.ini" | sed 's/^/   /'

step "The agent is installed (cmake --install) with the publisher's key"
cmake --install build/default --prefix "$sandbox/install" >/dev/null
agent_dir="$sandbox/install/lib/orvanta"
cp "$sandbox/publisher/key.pub" "$agent_dir/OVTHotlist.pub"
mkdir -p "$XDG_CONFIG_HOME/Orvanta"
printf '[Params]\nServer=127.0.0.1:%s\nPassiveFTP=1\n' "$port" >"$XDG_CONFIG_HOME/Orvanta/OVTHotlist.conf"
ls "$agent_dir" | sed 's/^/   /'

step "The agent starts: it puts the launcher in place of ovt.exe and waits in the tray"
"$agent_dir/OVTHotlist.exe" 2>"$sandbox/agent.log" &
pids+=($!)
for _ in $(seq 100); do [ -e "$sandbox/browser/ovtex.exe" ] && break; sleep 0.1; done
sleep 0.5
ls -l "$sandbox/browser" | tail -n +2 | sed 's/^/   /'

step "The user starts the browser (ovt.exe, now the launcher)"
if [ -n "$answer_for_user" ]; then
    (
        # Answer the question and watch the progress window as a user would.
        question=$(timeout 30 xdotool search --sync --name '^Orvanta$' | head -n1) || exit 0
        echo "   [demo] the agent asks: \"Do you wish to automatically update your menu items?\" -> Yes"
        xdotool windowactivate --sync "$question" key Return 2>/dev/null || xdotool key --window "$question" Return
        timeout 10 xdotool search --sync --name '^Updating Orvanta' >/dev/null 2>&1 &&
            echo "   [demo] the progress window shows the download"
    ) &
    pids+=($!)
else
    echo "   Answer Yes in the question box \"Orvanta\"."
fi
SECONDS=0
timeout 180 "$sandbox/browser/ovt.exe" 2>>"$sandbox/agent.log"
echo "   the launcher is done after ${SECONDS} s"

step "What happened"
grep -h 'ovt.messages' "$sandbox/agent.log" | sed 's/^/   shown to the user: /' || true
grep -h 'ovt.update' "$sandbox/agent.log" | sed 's/^/   /' || true
echo "   menu items now: $(cat "$HOME/orvanta/menu-items.txt" 2>/dev/null || echo '(none)')"
grep -E '^(LastDownloadFile|LastUpdateTime)=' "$XDG_CONFIG_HOME/Orvanta/OVTHotlist.conf" | sed 's/^/   recorded: /'
ls "$HOME/orvanta/OVTHotlist" 2>/dev/null | sed 's/^/   left in the download folder: /' || true
for _ in $(seq 50); do [ -s "$OVT_BROWSER_LOG" ] && break; sleep 0.1; done
[ -s "$OVT_BROWSER_LOG" ] && echo "   the browser (ovtex.exe) started" || echo "   the browser did not report its start"

step "Uninstalling: OVTHotlist.exe -uninstall"
"$agent_dir/OVTHotlist.exe" -uninstall
sleep 1
ls -l "$sandbox/browser" | tail -n +2 | sed 's/^/   /'
[ -e "$XDG_CONFIG_HOME/Orvanta" ] && echo "   settings still present" || echo "   settings removed"
agent_dir=""
step "Done; the sandbox is removed"
