#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit, scenario and browser tests,
# the C++ tests once more under ThreadSanitizer and once under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the fuzz targets on their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

# The C++ tests once more under ThreadSanitizer: the cursor-loop thread against the main thread,
# the single-instance listener, the start-up task's workers.
BUILD_DIR=build-tsan BUILD_TYPE=Debug BUILD_TARGET=pv_tests scripts/build.sh -DPV_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  build-tsan/tests/pv_tests --gtest_brief=1

# Once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
BUILD_DIR=build-asan BUILD_TYPE=Debug BUILD_TARGET=pv_tests scripts/build.sh -DPV_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$asan -fno-omit-frame-pointer -O1" -DCMAKE_EXE_LINKER_FLAGS="$asan"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  build-asan/tests/pv_tests --gtest_brief=1

# The fuzz targets, each for a fixed number of inputs from its seed corpus.
scripts/fuzz.sh -runs=20000

scripts/build.sh
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# The Windows program and its tests, cross-built with mingw-w64 and run under wine.
scripts/test-windows.sh
