#!/usr/bin/env bash
# Runs the host. Without a display it starts one (Xvfb, with a window manager
# and a tray) so the host still comes up, and prints the address it serves.
set -euo pipefail
host="$(dirname "$0")/../build/host/nomlark"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$host"
fi

display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &

echo "No display found: running the host on the virtual display $display."
log=$(mktemp)
"$host" >"$log" 2>&1 &
host_pid=$!
for _ in $(seq 300); do
  address=$(grep -o 'http://localhost:[0-9]*/' "$log" | head -1 || true)
  if [ -n "$address" ]; then
    echo "Nomlark is serving the web UI at $address (Ctrl+C to stop)"
    break
  fi
  sleep 0.1
done
tail -n +1 -f "$log" &
wait "$host_pid"
