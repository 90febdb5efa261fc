#!/usr/bin/env bash
# Installs what is missing, builds the test build (sanitizers, test hooks) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/check-layers.sh
./scripts/check-gate.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQMX_TEST_HOOKS=ON -DQMX_SANITIZE=ON -DQMX_SHARED_LIBS=ON
./scripts/check-deps.sh build/test
cmake --build build/test
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
ctest --output-on-failure -j"$(nproc)" "$@"
