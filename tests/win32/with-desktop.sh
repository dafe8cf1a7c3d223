#!/usr/bin/env bash
# Runs a command on an X server of its own with a window manager, Xvfb and openbox, both ended with
# the command. Windows of Windows programs under Wine are X11 windows; without a window manager Wine
# waits two seconds for every window it hides or destroys.
#
#   tests/win32/with-desktop.sh <command> [arguments]
set -euo pipefail

if [ -z "${OVT_DESKTOP_DISPLAY_READY:-}" ]; then
    # xvfb-run finds a free display, starts the server and ends it after the command.
    exec env OVT_DESKTOP_DISPLAY_READY=1 xvfb-run -a -s "-nolisten tcp" "$0" "$@"
fi

ready=$(mktemp -u "${TMPDIR:-/tmp}/ovt-desktop-XXXXXX")
openbox --startup "touch $ready" </dev/null >/dev/null 2>&1 &
window_manager=$!
trap 'kill "$window_manager" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 100); do
    [ -e "$ready" ] && break
    sleep 0.05
done
"$@"
