# The wine harness: a headless X server with a window manager, a wine prefix of the build's own
# and a wine server that stays up for the whole run. Source it, then:
#
#   pv_wine_start [BUILD_DIR]   # BUILD_DIR defaults to build-windows
#   ... wine programs, ctest with wine as the emulator ...
#   pv_wine_stop
#
# or let scripts/with-wine.sh COMMAND... do both around one command.

pv_wine_start() {
  local build_dir=${1:-build-windows}
  mkdir -p "$build_dir"
  build_dir=$(cd "$build_dir" && pwd)
  export WINEPREFIX=$build_dir/wine-prefix
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No Mono or Gecko installer prompts; no debugger, so a crash ends its test at once instead
  # of waiting for the time limit.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  PV_WINE_RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pv-wine.XXXXXX")

  # A free display number: neither a lock file nor a socket for it. Another run may take the
  # same number at the same moment; then the next one is tried.
  export XAUTHORITY=$PV_WINE_RUN_DIR/xauthority
  local n=90 i tries=0
  while :; do
    while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
    export DISPLAY=:$n
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$(mcookie)"
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp -auth "$XAUTHORITY" \
      </dev/null >"$PV_WINE_RUN_DIR/xvfb.log" 2>&1 &
    PV_WINE_XVFB_PID=$!
    for ((i = 0; i < 100; i++)); do
      [[ -S /tmp/.X11-unix/X$n ]] && kill -0 "$PV_WINE_XVFB_PID" 2>/dev/null && break
      kill -0 "$PV_WINE_XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$PV_WINE_XVFB_PID" 2>/dev/null && [[ -S /tmp/.X11-unix/X$n ]] && break
    kill "$PV_WINE_XVFB_PID" 2>/dev/null || true
    wait "$PV_WINE_XVFB_PID" 2>/dev/null || true
    n=$((n + 1))
    if ((++tries == 10)); then
      echo "wine-env: Xvfb did not start" >&2
      return 1
    fi
  done
  # Without a window manager, destroying an active window stalls for two seconds.
  openbox --sm-disable </dev/null >/dev/null 2>&1 &
  PV_WINE_WM_PID=$!

  # Streams away from any pipe: whatever starts here outlives the command that started it.
  local fresh=0
  [[ -f $WINEPREFIX/system.reg ]] || fresh=1
  mkdir -p "$WINEPREFIX"
  if ! wineserver -p </dev/null >/dev/null 2>&1; then
    echo "wine-env: the wine server did not start" >&2
    return 1
  fi
  if ! wineboot -i </dev/null >/dev/null 2>&1; then
    echo "wine-env: wineboot failed for $WINEPREFIX" >&2
    return 1
  fi
  ((fresh)) && echo "wine-env: made the wine prefix $WINEPREFIX" >&2

  # wine's desktop process starts with the first GUI program: let that be ours, kept alive, and
  # not a test whose output pipe the desktop process would then hold open.
  local keeper
  keeper=$(find "$build_dir" -name desktop_keeper.exe -print -quit 2>/dev/null || true)
  if [[ -n $keeper ]]; then
    wine "$keeper" </dev/null >/dev/null 2>&1 &
    PV_WINE_KEEPER_PID=$!
  else
    echo "wine-env: no desktop_keeper.exe in $build_dir; build it first" >&2
  fi
  # A wallpaper on the display's root window, below every window wine makes: never black, so
  # that an opaque black surface cannot pass for a transparent one (tests/windows/support/
  # scene.hpp names the same colour). Last, once the window manager has taken the display.
  xsetroot -solid '#2e7da0' </dev/null >/dev/null 2>&1 ||
    echo "wine-env: the wallpaper was not set (xsetroot)" >&2
}

pv_wine_stop() {
  [[ -n ${WINEPREFIX:-} ]] && wineserver -k >/dev/null 2>&1 || true
  local pid
  for pid in ${PV_WINE_KEEPER_PID:-} ${PV_WINE_WM_PID:-} ${PV_WINE_XVFB_PID:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n ${PV_WINE_RUN_DIR:-} ]] && rm -rf "$PV_WINE_RUN_DIR"
  unset PV_WINE_KEEPER_PID PV_WINE_WM_PID PV_WINE_XVFB_PID PV_WINE_RUN_DIR
}
