#!/usr/bin/env bash
# Builds the sanitizer configuration and runs every test (unit, integration, end to end), then
# builds the Windows configuration and runs its tests under Wine.
# Usage: scripts/test.sh [extra ctest arguments, e.g. -L unit or -R Settings]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset sanitize
cmake --build --preset sanitize
status=0
ctest --preset sanitize "$@" || status=$?

cmake --preset windows
cmake --build --preset windows
# A choice of tests may name none of the Windows build's (the end-to-end tests are Linux's).
windows_choice=()
[ $# -eq 0 ] || windows_choice=(--no-tests=ignore "$@")
ctest --preset windows "${windows_choice[@]}" || status=$?
exit "$status"
