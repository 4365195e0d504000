#!/usr/bin/env bash
# Builds what is needed and opens the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target orveldata
exec ./build/app/orveldata "$@"
