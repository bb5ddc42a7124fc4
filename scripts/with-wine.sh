#!/usr/bin/env bash
# Runs one command inside the wine harness (scripts/wine-env.sh) and stops the harness after it:
#
#   scripts/with-wine.sh wine build-windows/tests/pv_tests.exe
#
# BUILD_DIR (build-windows) holds the wine prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
trap pv_wine_stop EXIT
pv_wine_start "${BUILD_DIR:-build-windows}"
"$@"
