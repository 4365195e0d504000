#!/usr/bin/env bash
# Builds what is needed and runs every test. The private MariaDB server the
# integration tests use is started and stopped by the test run itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
# Inside a private D-Bus session with an unlocked keyring of its own, so the
# keyring path of the settings is tested too.
bash scripts/with-keyring.sh ctest --preset default -j "$(nproc)" "$@"
