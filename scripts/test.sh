#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer configuration and runs its tests (unit, integration,
# end to end), then builds the Windows configuration and runs its tests under Wine.
# Usage: scripts/test.sh [--linux | --windows] [ctest arguments, e.g. -L unit or -R Settings]
#   --linux, --windows   only that system's build and tests
# Every other argument goes to ctest, for each system's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

systems=(linux windows)
choice=()
for argument in "$@"; do
    case "$argument" in
    --linux) systems=(linux) ;;
    --windows) systems=(windows) ;;
    *) choice+=("$argument") ;;
    esac
done

bash scripts/install-deps.sh
status=0
for system in "${systems[@]}"; do
    preset=sanitize
    [ "$system" = linux ] || preset=windows
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    # With both systems, a choice of tests may name none of the Windows build's (the end-to-end
    # tests are Linux's).
    no_tests=()
    if [ "$system" = windows ] && [ ${#systems[@]} -gt 1 ] && [ ${#choice[@]} -gt 0 ]; then
        no_tests=(--no-tests=ignore)
    fi
    ctest --preset "$preset" "${no_tests[@]}" "${choice[@]}" || status=$?
done
exit "$status"
