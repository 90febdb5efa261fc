#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts QMX-X.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQMX_TEST_HOOKS=OFF -DQMX_SANITIZE=OFF
cmake --build build/release --target qmx-x
exec build/release/bin/qmx-x "$@"
