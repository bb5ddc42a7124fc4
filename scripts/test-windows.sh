#!/usr/bin/env bash
# Builds the Windows program and its tests (scripts/build-windows.sh), then runs them under wine
# on a headless X server: the platform-neutral suite and the Windows tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-windows}
jobs=${JOBS:-$(nproc)}
BUILD_DIR=$build_dir scripts/build-windows.sh

source scripts/wine-env.sh
trap pv_wine_stop EXIT
pv_wine_start "$build_dir"
# A wine thread now and then outlives a test's main thread: every test has a time limit.
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300
