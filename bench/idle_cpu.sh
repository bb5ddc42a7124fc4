#!/usr/bin/env bash
# CPU time of an idle process over a while, as the kernel counts it (user + system, in ms):
#
#   bench/idle_cpu.sh SECONDS PROGRAM [ARGUMENTS...]
#
# Under wine (inside scripts/with-wine.sh) give `wine X.exe ...`: the time is that of the
# program's own process, and the wine server's time over the same span is given beside it,
# since a wine program's waits and messages go through the server.
set -euo pipefail
seconds=$1; shift
ticks=$(getconf CLK_TCK)
cpu_ms() {  # user + system time of process $1 in ms
  awk -v t="$ticks" '{ print int(($14 + $15) * 1000 / t) }' "/proc/$1/stat"
}

wine=0; exe=$(basename "$1")
if [[ $1 == wine ]]; then
  wine=1; exe=$(basename "$2")
fi
server=
if ((wine)); then
  # The server of this prefix works in a folder named after the prefix folder's device and inode.
  dir=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
  for pid in $(pgrep -u "$(id -u)" wineserver || true); do
    [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == */"$dir" ]] && server=$pid
  done
fi

"$@" </dev/null >/dev/null 2>&1 &
launcher=$!
sleep 3  # start-up is not idling
target=$launcher
# Under wine the program runs as a process of its own name (at most 15 characters).
((wine)) && target=$(pgrep -n -u "$(id -u)" -x "${exe:0:15}")
start=$(cpu_ms "$target")
server_start=$([[ -n $server ]] && cpu_ms "$server" || echo 0)
sleep "$seconds"
end=$(cpu_ms "$target")
server_end=$([[ -n $server ]] && cpu_ms "$server" || echo 0)
kill "$target" "$launcher" 2>/dev/null || true
wait "$launcher" 2>/dev/null || true
line="$exe: $((end - start)) ms CPU over $seconds s"
((wine)) && line+="; wine server: $((server_end - server_start)) ms"
echo "$line"
