#!/usr/bin/env bash
# Benchmark: staging an OTA release of a ~640-file web build through the real
# updater against the local HTTPS OTA service, in three cases:
#   - 5% of the files changed, on plain loopback, against the floor for the
#     same work there: sha256sum over the same bytes plus copying the changed
#     files;
#   - 5% changed and every file changed, over a slow link (bench/link-proxy.mjs:
#     20 ms each way, 50 Mbit/s shared by all connections), against the floor
#     of the link: the changed bytes at its rate plus one round trip.
# Prints figures, then one "ROW<TAB>figure<TAB>value<TAB>reference<TAB>ratio"
# line per case; asserts nothing.
#
# usage: bench/ota-staging.sh [runs] [link runs]   (BUILD_DIR overrides build/bench-ota)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
link_runs=${2:-3}
link_delay_ms=20
link_mbit=50
build=${BUILD_DIR:-$root/build/bench-ota}
work=$(mktemp -d "${TMPDIR:-/tmp}/nomlark-bench-ota.XXXXXX")
# The services and proxies started, one pid a line.
pids=$work/pids
cleanup() {
  [[ -f $pids ]] && while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$pids"
  rm -rf "$work"
}
trap cleanup EXIT

echo "building the updater in $build ..."
# Tests on only for the platform double that the driver runs on; no test is built.
cmake -S "$root/host" -B "$build" -DNOMLARK_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target nomlark_ota nomlark_http nomlark_platform_fake embed_web -j2 >/dev/null

echo "making the three web builds ..."
# v1 is embedded; v2 changes every 20th file, v3 every file. About 60% text
# that compresses like scripts and styles, 40% pictures, fonts and sounds that
# do not.
node - "$work/v1" "$work/v2" "$work/v3" <<'JS'
const fs = require('node:fs');
const path = require('node:path');
const [v1, v2, v3] = process.argv.slice(2);
let seed = 12345;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const words = 'const let function return import export from default class extends this new if else for while '
  .repeat(4).split(' ').concat(['useState', 'useEffect', 'props', 'state', 'div', 'span', 'habit', 'focus', 'cat']);
function text(size) {
  let out = '';
  while (out.length < size) out += words[Math.floor(rand() * words.length)] + (rand() < 0.1 ? ';\n' : ' ');
  return Buffer.from(out.slice(0, size));
}
function binary(size) {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4) b.writeUInt32LE(Math.floor(rand() * 4294967296), Math.min(i, size - 4));
  return b;
}
const files = [['index.html', text(2000)], ['desktop-widget.html', text(1500)], ['ota-build.json', Buffer.from('{"builtAt":"2025-03-02T10:00:00.000Z"}')]];
for (let i = files.length; i < 640; i++) {
  const isText = rand() < 0.6;
  const size = Math.floor(isText ? 1000 + rand() * rand() * 150000 : 4000 + rand() * rand() * 500000);
  const dir = isText ? `assets/js/${i % 7}` : `assets/media/${i % 5}`;
  files.push([`${dir}/f${i}.${isText ? 'js' : 'bin'}`, isText ? text(size) : binary(size)]);
}
let total = 0;
files.forEach(([key, bytes], i) => {
  const changed = (v) => Buffer.concat([bytes, Buffer.from(`/* ${v} ${i} */`)]);
  for (const [root, content] of [[v1, bytes], [v2, i % 20 === 7 ? changed('v2') : bytes], [v3, changed('v3')]]) {
    fs.mkdirSync(path.join(root, path.dirname(key)), { recursive: true });
    fs.writeFileSync(path.join(root, key), content);
  }
  total += bytes.length;
});
fs.writeFileSync(path.join(v2, 'changed.txt'), files.filter((_, i) => i % 20 === 7).map(([k]) => k).join('\n'));
console.log(`${files.length} files, ${(total / 1048576).toFixed(1)} MiB, ${files.filter((_, i) => i % 20 === 7).length} changed`);
JS
mv "$work/v2/changed.txt" "$work/changed.txt"
(cd "$work/v3" && find . -type f | sed 's|^\./||' >"$work/changed-all.txt")

echo "embedding v1 and linking the driver ..."
"$build/embed_web" "$work/v1" "$work/embed" >/dev/null
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -I "$root/host/src" "$root/bench/ota-staging.cpp" "$work/embed/web_index.cpp" "$work/embed/web.S" \
  "$build/src/libnomlark_ota.a" "$build/src/libnomlark_app_server.a" "$build/src/libnomlark_http.a" \
  "$build/src/libnomlark_platform_fake.a" "$build/src/libnomlark_core.a" -lgtest \
  $(pkg-config --cflags --libs libsoup-3.0 libsodium libbrotlidec libmicrohttpd spdlog openssl) \
  -pthread -o "$work/ota-staging"

echo "keys, certificate, service and release ..."
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/sign.pem" 2>/dev/null
openssl pkey -in "$work/sign.pem" -pubout -out "$work/sign.pub"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/tls.key" -out "$work/tls.crt" \
  -days 1 -subj /CN=localhost -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null

# Starts `node <script> <args>` and prints the port it reports listening on.
start_node() {
  local out
  out=$(mktemp "$work/listen.XXXXXX")
  node "$@" >"$out" &
  echo $! >>"$pids"
  for _ in $(seq 100); do grep -q listening "$out" 2>/dev/null && break; sleep 0.1; done
  awk '{print $3}' "$out"
}
# A service for the web build $1 in the folder $2; with a third argument the
# files are fetched, and the manifest asked for, through a slow link in front
# of it. Prints the base URL.
release() {
  local web=$1 dir=$2 port
  mkdir -p "$dir"
  port=$(start_node "$root/tests/tools/ota-service.mjs" --dir "$dir" --cert "$work/tls.crt" --key "$work/tls.key")
  if [[ $# -gt 2 ]]; then
    port=$(start_node "$root/bench/link-proxy.mjs" --target "$port" --delay-ms "$link_delay_ms" --mbit "$link_mbit")
  fi
  node "$root/scripts/ota-publish.mjs" --dir "$web" --out "$dir" --key "$work/sign.pem" \
    --base-url "https://localhost:$port/ota/files" --id bench --created-at 2025-04-01T00:00:00.000Z \
    --runtime-version 1.0.2 >/dev/null
  echo "https://localhost:$port/ota"
}
loopback_url=$(release "$work/v2" "$work/release-loopback")
link_some_url=$(release "$work/v2" "$work/release-link-some" link)
link_all_url=$(release "$work/v3" "$work/release-link-all" link)

now_ms() { date +%s%N | awk '{printf "%.1f", $1 / 1000000}'; }
best() { sort -n | head -1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Staging and floor runs alternate so that load from elsewhere on the machine
# weighs on both alike.
staging=()
floor=()
for run in $(seq "$runs"); do
  staging+=("$("$work/ota-staging" "$work/data-$run" "$loopback_url" "$work/sign.pub" "$work/tls.crt")")
  mkdir -p "$work/floor-$run"
  start=$(now_ms)
  (cd "$work/v2" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
  (cd "$work/v2" && xargs -d '\n' cp -t "$work/floor-$run" <"$work/changed.txt")
  end=$(now_ms)
  floor+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')")
  rm -rf "$work/data-$run" "$work/floor-$run"
done

# Over the link: staging times (ms) of `link_runs` runs against the service at $1.
link_staging=()
stage_over_link() {
  local url=$1 run
  link_staging=()
  for run in $(seq "$link_runs"); do
    link_staging+=("$("$work/ota-staging" "$work/link-data-$run" "$url" "$work/sign.pub" "$work/tls.crt")")
    rm -rf "$work/link-data-$run"
  done
}
bytes_of() { (cd "$1" && xargs -d '\n' du -cb <"$2" | tail -1 | awk '{print $1}'); }
# The changed bytes at the link's rate plus one round trip, in ms.
link_floor() { awk -v b="$1" -v m="$link_mbit" -v d="$link_delay_ms" 'BEGIN { printf "%.1f", b * 8 / (m * 1000) + 2 * d }'; }

read -r _ files downloaded bytes <<<"${staging[0]}"
stage_times=$(printf '%s\n' "${staging[@]}" | awk '{print $1}')
floor_times=$(printf '%s\n' "${floor[@]}")
stage_best=$(best <<<"$stage_times")
floor_best=$(best <<<"$floor_times")
stage_median=$(median <<<"$stage_times")
floor_median=$(median <<<"$floor_times")
total_bytes=$(du -sb "$work/v2" | awk '{print $1}')
changed_bytes=$(cd "$work/v2" && xargs -d '\n' du -cb <"$work/changed.txt" | tail -1 | awk '{print $1}')

echo
echo "OTA staging of $files files, $downloaded changed ($runs runs each)"
printf '  staging (check excluded):  best %8.1f ms  median %8.1f ms   runs: %s\n' "$stage_best" "$stage_median" "$(echo $stage_times)"
printf '  floor (sha256sum + cp):    best %8.1f ms  median %8.1f ms   runs: %s\n' "$floor_best" "$floor_median" "$(echo $floor_times)"
printf '  bytes downloaded:          %d (changed files: %d; whole build: %d)\n' "$bytes" "$changed_bytes" "$total_bytes"
awk -v s="$stage_best" -v f="$floor_best" -v sm="$stage_median" -v fm="$floor_median" \
  'BEGIN { printf "  staging / floor:           best %.2fx  median %.2fx\n", s / f, sm / fm }'

link_report() {
  local name=$1 changed_list=$2 web=$3 times best_ms median_ms floor_ms
  times=$(printf '%s\n' "${link_staging[@]}" | awk '{print $1}')
  best_ms=$(best <<<"$times")
  median_ms=$(median <<<"$times")
  floor_ms=$(link_floor "$(bytes_of "$web" "$changed_list")")
  echo
  echo "OTA staging, $name, over ${link_delay_ms} ms each way and ${link_mbit} Mbit/s ($link_runs runs)"
  printf '  staging (check excluded):  best %8.1f ms  median %8.1f ms   runs: %s\n' "$best_ms" "$median_ms" "$(echo $times)"
  printf '  floor (bytes at link rate + 1 RTT): %.1f ms (%d changed bytes)\n' "$floor_ms" "$(bytes_of "$web" "$changed_list")"
  awk -v s="$best_ms" -v f="$floor_ms" -v sm="$median_ms" \
    'BEGIN { printf "  staging / floor:           best %.2fx  median %.2fx\n", s / f, sm / f }'
  rows+=("$(awk -v n="OTA staging, $name, $((2 * link_delay_ms)) ms/$link_mbit Mbit" -v s="$best_ms" -v f="$floor_ms" \
    'BEGIN { printf "ROW\t%s\t%.0f ms\t%.0f ms (floor)\t%.2fx", n, s, f, s / f }')")
}
rows=("$(awk -v s="$stage_best" -v f="$floor_best" \
  'BEGIN { printf "ROW\tOTA staging, 5%% changed, loopback\t%.0f ms\t%.0f ms (hash-and-copy floor)\t%.2fx", s, f, s / f }')")
stage_over_link "$link_some_url"
link_report "5% changed" "$work/changed.txt" "$work/v2"
stage_over_link "$link_all_url"
link_report "all changed" "$work/changed-all.txt" "$work/v3"
echo
printf '%s\n' "${rows[@]}"
