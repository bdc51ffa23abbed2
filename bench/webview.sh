#!/usr/bin/env bash
# Start-up, memory and idle CPU of the host's web-view windows against a bare
# GTK + WebKitGTK program showing the same web build from nginx, and the memory
# that the desktop widgets add (bench/webview.mjs has the details).
#
# usage: bench/webview.sh [runs] [idle runs]   (run `make all` first)
set -euo pipefail
cd "$(dirname "$0")/.."
# The hosts listen on fixed loopback ports: a loopback of their own keeps
# them from meeting a test suite's hosts or one running on the machine.
[ -n "${NOMLARK_BENCH_LOOPBACK:-}" ] || NOMLARK_BENCH_LOOPBACK=1 exec scripts/own-loopback.sh "$0" "$@"
# Nine starts each: a start now and then takes some 50 ms longer in either
# program, and a median of five was moved by it.
runs=${1:-9}
idle_runs=${2:-3}
[ -x build/host/nomlark ] && [ -x build/host/nomlark-e2e-app ] && [ -f dist-web/index.html ] || { echo "build first: make all" >&2; exit 1; }
command -v nginx >/dev/null || { echo "needs nginx (apt-get install nginx-light)" >&2; exit 1; }

# The reference program, built with the same Debian packages as the host.
mkdir -p build/bench
bare=build/bench/bare-webview
if [ ! -x "$bare" ] || [ bench/bare-webview.c -nt "$bare" ]; then
  cc -O2 -Wall -Wextra -o "$bare" bench/bare-webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi

work=$(mktemp -d)
nginx_pid=""
cleanup() { [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# nginx on the same files the host embeds, uncompressed.
port=47683
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $PWD/dist-web;
    location / { try_files \$uri /index.html; add_header Cache-Control no-cache; }
  }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
until curl -fso /dev/null "http://127.0.0.1:$port/"; do sleep 0.05; done

node bench/webview.mjs "$PWD/$bare" "http://127.0.0.1:$port/" "$runs" "$idle_runs"
