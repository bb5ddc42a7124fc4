#!/usr/bin/env bash
# Builds the Windows program on Debian with mingw-w64:
#
#   scripts/build-windows.sh [extra cmake -D options]
#
# gives build-windows/PinvaleWidget.exe (one static GUI program, no DLL beside it) and the
# Windows test programs under build-windows/tests/. Installs the missing Debian packages, then
# builds the libraries that Debian ships only for Linux (brotli, GoogleTest, Google Benchmark)
# for mingw from Debian's own sources, once, into build-windows/deps/. Run the Windows tests with
# scripts/test-windows.sh (under wine).
#
# Environment: BUILD_DIR (build-windows), BUILD_TYPE (RelWithDebInfo), JOBS (nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-build-windows}
jobs=${JOBS:-$(nproc)}
triple=x86_64-w64-mingw32

pkgs=(build-essential cmake ninja-build pkg-config dpkg-dev
      nlohmann-json3-dev libbrotli-dev googletest
      g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      wine wine64 wine64-preloader fonts-wine xvfb xauth openbox x11-xserver-utils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=(); [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

mkdir -p "$build_dir"
deps=$(cd "$build_dir" && pwd)/deps
prefix=$deps/prefix
mkdir -p "$prefix"
toolchain=$root/cmake/mingw-w64.cmake

# apt-get source through a deb-src list of our own, made from the system's deb lists; the
# system's own lists are left alone.
apt_opts=(-o "Dir::Etc::SourceList=$deps/apt/sources.list" -o "Dir::Etc::SourceParts=$deps/apt/parts"
          -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache" -q)
fetch_source() {  # fetch_source PACKAGE: unpacks Debian's source of PACKAGE into $deps/src
  if [[ ! -f $deps/apt/updated ]]; then
    mkdir -p "$deps/apt/parts" "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"
    : >"$deps/apt/sources.list"
    if [[ -f /etc/apt/sources.list ]]; then
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$deps/apt/sources.list"
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$deps/apt/parts/$(basename "$f")"
    done
    for f in /etc/apt/sources.list.d/*.list; do
      [[ -f $f ]] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$deps/apt/parts/$(basename "$f")"
    done
    apt-get "${apt_opts[@]}" update >/dev/null
    touch "$deps/apt/updated"
  fi
  mkdir -p "$deps/src"
  # A security update's source may be missing from a mirror; the release's own will do.
  (cd "$deps/src" && { apt-get "${apt_opts[@]}" source "$1" >/dev/null 2>&1 ||
                       apt-get "${apt_opts[@]}" source "$1/$(. /etc/os-release && echo "$VERSION_CODENAME")" >/dev/null; })
}

cmake_deps() {  # cmake_deps SOURCE BUILD [options]: a static mingw build installed into $prefix
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPV_MINGW_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$bld" -j "$jobs" >/dev/null
  cmake --install "$bld" >/dev/null
}

if [[ ! -f $deps/brotli.done ]]; then
  echo "building brotli for mingw"
  rm -rf "$deps/src"/brotli-*
  fetch_source brotli
  cmake_deps "$(echo "$deps"/src/brotli-*/)" "$deps/build/brotli" -DBROTLI_DISABLE_TESTS=ON
  # Only the static libraries: with the import libraries beside them the program would need the DLLs.
  rm -f "$prefix"/lib/libbrotli*.dll.a "$prefix"/bin/libbrotli*.dll "$prefix"/bin/brotli.exe
  for pc in "$prefix"/lib/pkgconfig/libbrotli*.pc; do sed -i 's/^Requires\.private:/Requires:/' "$pc"; done
  touch "$deps/brotli.done"
fi

if [[ ! -f $deps/googletest.done ]]; then
  echo "building GoogleTest for mingw"
  cmake_deps /usr/src/googletest "$deps/build/googletest" -Dgtest_force_shared_crt=ON
  touch "$deps/googletest.done"
fi

if [[ ! -f $deps/nlohmann.done ]]; then
  # Header-only; its own copy so that the cross build never sees the host's /usr/include.
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$deps/nlohmann.done"
fi

bench=OFF
if [[ ${PV_WINDOWS_BENCH:-1} == 1 ]]; then
  if [[ ! -f $deps/benchmark.done ]]; then
    echo "building Google Benchmark for mingw"
    rm -rf "$deps/src"/benchmark-*
    fetch_source benchmark
    cmake_deps "$(echo "$deps"/src/benchmark-*/)" "$deps/build/benchmark" \
      -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
      -DBENCHMARK_INSTALL_DOCS=OFF \
      -DGIT_VERSION="$(basename "$(echo "$deps"/src/benchmark-*)" | sed 's/^benchmark-//')"
    touch "$deps/benchmark.done"
  fi
  bench=ON
fi

generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DPV_MINGW_DEPS="$prefix" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DPV_WERROR=ON \
  -DPV_BENCH=$bench -DCMAKE_CROSSCOMPILING_EMULATOR=wine "$@" >/dev/null
cmake --build "$build_dir" -j "$jobs" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
