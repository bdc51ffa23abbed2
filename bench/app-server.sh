#!/usr/bin/env bash
# Measures the host's app server against nginx serving the same files, side by
# side: throughput and p99 latency for a page-load mix, start-up time to the
# first 200 answer, resident memory once the main window has loaded, and how
# much the host's memory grows while it serves the mix. The final figures are
# also printed as tab-separated ROW lines: name, host, reference, ratio.
#
# usage: bench/app-server.sh [seconds-per-run]   (run `make all` first)
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-10}
host=build/host/nomlark
web=dist-web
[ -x "$host" ] && [ -f "$web/index.html" ] || { echo "build first: make all" >&2; exit 1; }
command -v nginx >/dev/null && command -v wrk >/dev/null || { echo "needs nginx and wrk (apt-get install nginx-light wrk)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# A page load: the document, then every script, style, font and picture of the build.
{
  echo "/"
  (cd "$web" && find . -type f \( -name '*.js' -o -name '*.css' -o -name '*.woff2' -o -name '*.woff' -o -name '*.svg' -o -name '*.png' -o -name '*.jpg' -o -name '*.webp' \) | sed 's|^\.||' | sort)
} > "$work/paths.txt"
{
  echo "local paths = {"
  sed 's/.*/  "&",/' "$work/paths.txt"
  echo "}"
  echo 'local i = 0'
  echo 'request = function() i = i % #paths + 1; return wrk.format("GET", paths[i]) end'
} > "$work/mix.lua"
echo "page-load mix: $(wc -l < "$work/paths.txt") files from $web ($(du -sh "$web" | cut -f1))"

# nginx on the same files, uncompressed, set up as for any static site.
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  open_file_cache max=1000 inactive=60s;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:47681;
    root $PWD/$web;
    location / { try_files \$uri /index.html; add_header Cache-Control no-cache; }
  }
}
CONF
nginx_start=$(date +%s%N)
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
until curl -fso /dev/null "http://127.0.0.1:47681/"; do sleep 0.002; done
nginx_startup_ms=$(( ($(date +%s%N) - nginx_start) / 1000000 ))

# The host, on a virtual display, with its own data folder.
# Xvfb picks a free display and names it once it takes connections.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"
export DISPLAY=$display XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache

start=$(date +%s%N)
"$host" >"$work/host.log" 2>&1 &
host_pid=$!
pids+=($host_pid)
port=""
until [ -n "$port" ]; do
  port=$(grep -so 'localhost:[0-9]*' "$work/host.log" | head -1 | cut -d: -f2 || true)
  sleep 0.002
done
until curl -fso /dev/null "http://localhost:$port/"; do sleep 0.002; done
host_startup_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "start-up to first 200: host $host_startup_ms ms, nginx $nginx_startup_ms ms"

sleep 4  # the main window loads the page
rss_host=$(awk '/VmRSS/ {print $2}' "/proc/$host_pid/status")
rss_all=$rss_host
for child in $(pgrep -P "$host_pid" || true); do
  rss_all=$(( rss_all + $(awk '/VmRSS/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0) ))
done
echo "resident memory after the main window loaded: host process $(( rss_host / 1024 )) MiB, with its web processes $(( rss_all / 1024 )) MiB"

run_wrk() {
  local probe
  probe=$(curl -s -o /dev/null -w "%{http_code}" "$1assets/$(ls dist-web/assets | head -1)")
  [ "$probe" = 200 ] || { echo "bad answer $probe from $1" >&2; exit 1; }
  wrk -t2 -c32 -d"${duration}s" --latency -s "$work/mix.lua" "$1" > "$work/wrk.txt"
  grep -q "Non-2xx" "$work/wrk.txt" && { echo "non-2xx answers from $1" >&2; cat "$work/wrk.txt" >&2; }
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  echo "$rps $p99"
}
# Resident memory of a process and its children, in KiB.
rss_tree() {
  local total=0 p
  for p in "$1" $(pgrep -P "$1" || true); do
    total=$(( total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}
nginx_pid=${pids[0]}
run_wrk "http://127.0.0.1:47681/" >/dev/null  # warm-up
host_rss_before=$(awk '/VmRSS/ {print $2}' "/proc/$host_pid/status")
nginx_rss_before=$(rss_tree "$nginx_pid")
# Three rounds each, taking turns, so that a busy moment of the machine does
# not land on one side only; each figure is the median of its side's rounds.
host_rounds=() nginx_rounds=()
for _ in 1 2 3; do
  host_rounds+=("$(run_wrk "http://localhost:$port/")")
  nginx_rounds+=("$(run_wrk "http://127.0.0.1:47681/")")
done
# wrk prints latencies as 850.00us, 1.75ms or 1.02s.
to_ms() { awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[0-9]s$/) v *= 1000; printf "%.2f", v }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
host_rps=$(printf '%s\n' "${host_rounds[@]}" | cut -d' ' -f1 | median)
nginx_rps=$(printf '%s\n' "${nginx_rounds[@]}" | cut -d' ' -f1 | median)
host_p99=$(for r in "${host_rounds[@]}"; do to_ms "${r#* }"; echo; done | median)
nginx_p99=$(for r in "${nginx_rounds[@]}"; do to_ms "${r#* }"; echo; done | median)
echo "rounds (requests/s p99): host ${host_rounds[*]}; nginx ${nginx_rounds[*]}"
host_growth_kib=$(( $(awk '/VmRSS/ {print $2}' "/proc/$host_pid/status") - host_rss_before ))
nginx_growth_kib=$(( $(rss_tree "$nginx_pid") - nginx_rss_before ))
printf '%-10s %12s %10s\n' "" "requests/s" "p99"
printf '%-10s %12s %10s\n' "host" "$host_rps" "$host_p99"
printf '%-10s %12s %10s\n' "nginx" "$nginx_rps" "$nginx_p99"
# The host may grow by its cache of decoded files at most, plus the answers in flight.
cache_mib=$(sed -n 's/.*kDecodedCacheBytes = std::size_t{\([0-9]*\)} << 20.*/\1/p' host/src/app_server/app_server.h)
echo "memory growth while serving the mix: host $(( host_growth_kib / 1024 )) MiB (its cache of decoded files is bounded at $cache_mib MiB), nginx $(( nginx_growth_kib / 1024 )) MiB"

row() {
  awk -v n="$1" -v h="$2" -v r="$3" -v u="$4" -v who="$5" 'BEGIN {
    ratio = (r + 0 == 0) ? "-" : sprintf("%.2fx", h / r)
    printf "ROW\t%s\t%s %s\t%s %s%s\t%s\n", n, h, u, r, u, who, ratio }'
}
row "app server: page-load mix throughput" "$host_rps" "$nginx_rps" "requests/s" " (nginx)"
row "app server: page-load mix p99 latency" "$host_p99" "$nginx_p99" "ms" " (nginx)"
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
row "app server: memory growth during the run" "$(mib "$host_growth_kib")" "$(mib "$nginx_growth_kib")" "MiB" " (nginx)"
