#!/usr/bin/env bash
# Installs what is missing, builds, and starts the widget. Its settings, web profile, socket and
# start-up entry go to a folder of this build (build/run-home/), not to your home folder; the
# program started directly uses the real per-user folders.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
scripts/install-deps.sh
BUILD_DIR=$build_dir scripts/build.sh

home=$PWD/$build_dir/run-home
mkdir -p "$home/config" "$home/data" "$home/runtime"
chmod 700 "$home/runtime"
echo "Pinvale widget: its settings, profile, socket and autostart entry are in $home"
echo "Stop it with Ctrl-C."
XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime \
  exec "$build_dir/PinvaleWidget" "$@"
