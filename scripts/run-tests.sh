#!/usr/bin/env bash
# Builds what is needed and runs every test. The private MariaDB server the
# integration tests use is started and stopped by the test run itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
ctest --preset default -j "$(nproc)" "$@"
