#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (14, as scripts/setup.sh installs)
# makes of it with the repository's .clang-format. `make format` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "check-format: every tracked C++ file is formatted"
