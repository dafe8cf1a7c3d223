#!/usr/bin/env bash
# Checks that the C and C++ sources are formatted as .clang-format says, and names every place that
# is not. To format a file: clang-format -i <file>
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror
