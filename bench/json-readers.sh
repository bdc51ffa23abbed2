#!/usr/bin/env bash
# Benchmark: the host's JSON readers that take outside input on 1 MiB of
# objects side by side ("[{},{},...]"), against a plain parse of the same text
# by the JSON library: the page-message decoders of both web views and the
# release feed reader (not newer than the host: read whole, nothing offered).
# Each reader holds its input to 64 levels; the goal is at most 3x the plain
# parse. Prints figures, then one "ROW<TAB>figure<TAB>value<TAB>reference<TAB>ratio"
# line per reader; asserts nothing.
#
# usage: bench/json-readers.sh [runs]   (BUILD_DIR overrides build/host)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
build=${BUILD_DIR:-$root/build/host}
work=$(mktemp -d "${TMPDIR:-/tmp}/nomlark-bench-json.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building the readers in $build ..."
cmake -S "$root/host" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target nomlark_bridge nomlark_native_update -j2 >/dev/null
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -I "$root/host/src" "$root/bench/json-readers.cpp" \
  "$build/src/libnomlark_bridge.a" "$build/src/libnomlark_native_update.a" "$build/src/libnomlark_core.a" \
  $(pkg-config --cflags --libs libsodium spdlog) -pthread -o "$work/json-readers"

echo
echo "JSON readers on 1 MiB of flat objects (best of $runs runs)"
rows=()
while read -r name reader plain; do
  printf '  %-24s %8.2f ms   plain parse %8.2f ms\n' "$name" "$reader" "$plain"
  rows+=("$(awk -v n="$name" -v r="$reader" -v p="$plain" \
    'BEGIN { printf "ROW\t%s, 1 MiB flat\t%.1f ms\t%.1f ms (plain parse)\t%.2fx", n, r, p, r / p }')")
done < <("$work/json-readers" "$runs")
echo
printf '%s\n' "${rows[@]}"
