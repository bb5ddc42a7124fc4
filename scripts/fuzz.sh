#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each on its seed corpus in
# fuzz/corpus/<target>/ (read only; new inputs go to build-fuzz/corpus/<target>/).
#   scripts/fuzz.sh 600          each target for 600 seconds
#   scripts/fuzz.sh -runs=20000  each target for that many inputs
# A finding stops the run with the fuzzer's report; its input is kept in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
arg=${1:-60}
if [[ $arg == -* ]]; then limit=("$arg"); else limit=("-max_total_time=$arg"); fi
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(settings_reader url_access url_pattern)

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -O1 -g"
# g++ 12's <expected> asks for the C++20 concepts level that clang 16 implements but does not yet
# announce.
flags+=" -D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DPV_FUZZ=ON -DPV_TESTS=OFF -DPV_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

for name in "${targets[@]}"; do
  mkdir -p "$build_dir/corpus/$name"
  echo "== fuzz_$name ${limit[*]}"
  "$build_dir/fuzz/fuzz_$name" "${limit[@]}" -print_final_stats=1 \
    -artifact_prefix="$build_dir/$name-" "$build_dir/corpus/$name" "fuzz/corpus/$name"
done
