#!/usr/bin/env bash
# Builds the sanitizer configuration and runs every test (unit, integration, end to end).
# Usage: scripts/test.sh [extra ctest arguments, e.g. -L unit or -R Settings]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize "$@"
