#!/bin/sh
# Builds the tests labelled "link" (serial link, event bus, streamer) with ThreadSanitizer
# in build/tsan and runs them. Arguments go to ctest (e.g. -R StreamerEndToEnd).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${QMX_TSAN_BUILD:-$src/build/tsan}
jobs=${QMX_JOBS:-3}
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQMX_TEST_HOOKS=ON -DQMX_TSAN=ON \
  -DQMX_SANITIZE=OFF -DQMX_SHARED_LIBS=ON -DQMX_BUILD_BENCH=OFF $launcher >/dev/null
# Test names map to targets: core/link/test_X is core_link_test_X.
targets=$(ctest --test-dir "$build" -N -L link | sed -n 's/^ *Test *#[0-9]*: //p' | tr '/' '_')
# shellcheck disable=SC2086
ninja -C "$build" -j "$jobs" qmx-x qmx-board-sim qmx-link-parent $targets
cd "$build"
QT_QPA_PLATFORM=offscreen ctest -L link -j 2 --output-on-failure "$@"
