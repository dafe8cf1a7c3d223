#!/usr/bin/env bash
# The launcher's added time under Wine against a bare program that only starts the browser, both in
# one run of bench_wine_launcher.exe (bench/win32/WineLauncherBench.cpp), in the Windows build's
# own Wine prefix. Build first: cmake --build --preset windows --target bench_wine_launcher
#
#   bench/wine_launcher_bench.sh [N]     N starts per variant (default 100)
set -euo pipefail

build=$(cd "$(dirname "$0")/.." && pwd)/build/windows
session=$(dirname "$0")/../scripts/wine-session.sh
trap '"$session" "$build/wine" stop' EXIT
"$session" "$build/wine" run "$build/bin/bench_wine_launcher.exe" "${1:-100}"
