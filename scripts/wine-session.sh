#!/usr/bin/env bash
# Runs Windows programs of the build under Wine, in a Wine prefix of the build's own.
#
#   scripts/wine-session.sh <prefix> run <program.exe> [arguments]   run one program (the build's
#                                                                    emulator: tests, test discovery)
#   scripts/wine-session.sh <prefix> fresh                           a new prefix, its server started
#   scripts/wine-session.sh <prefix> stop                            stop the prefix's server
#
# Wine's background processes (its server, services, desktop) keep the standard output of whoever
# started them: started by a test, they would hold the test runner's pipe open and it would wait for
# them. So the server and the prefix are always started here, with their output sent away, before
# a program runs; a started server also makes each later program start in a fraction of a second.
# The server ends by itself once no program has run for kIdleSeconds, so nothing stays behind when
# a test run is cut short; a test run ends it at once with "stop".
set -euo pipefail

readonly kIdleSeconds=120

[ $# -ge 2 ] || { echo "usage: $0 <prefix> run <program> [arguments] | fresh | stop" >&2; exit 2; }
prefix=$1
command=$2
shift 2

mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
lock="$prefix.lock"

# Starts the prefix's server and boots the prefix (made on first use, about half a minute) unless a
# server of the prefix runs already. One caller at a time: a second waits until the first is done.
start_session() {
    (
        flock 9
        mkdir -p "$prefix"
        local status=0
        # The lock's descriptor is closed for them: the server would hold the lock while it runs.
        wineserver -p"$kIdleSeconds" </dev/null >/dev/null 2>&1 9>&- || status=$?
        case $status in
        0) wineboot -i </dev/null >/dev/null 2>&1 9>&- ;;
        2) ;; # a server of this prefix runs already
        *) echo "$0: the Wine server does not start (status $status)" >&2; exit 1 ;;
        esac
    ) 9>"$lock"
}

stop_session() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
}

case $command in
run)
    start_session
    exec /usr/lib/wine/wine64 "$@"
    ;;
fresh)
    stop_session
    rm -rf "$prefix"
    start_session
    ;;
stop)
    stop_session
    ;;
*)
    echo "$0: unknown command $command" >&2
    exit 2
    ;;
esac
