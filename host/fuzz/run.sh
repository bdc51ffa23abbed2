#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build folder over its seeds, then for a
# given time each. Any crash, sanitizer report or failed check fails the run,
# and the input that caused it is kept in <build>/artifacts/.
#   run.sh <build folder> <seconds> [keep]
# With "keep" the inputs found go to <build>/corpus/<target> for the next run;
# without it they go to a folder that is removed afterwards.
set -uo pipefail

build=$1
seconds=$2
keep=${3:-}
# Each target's inputs may be as large as its reader's real limit (make_seeds
# writes it beside the target's seeds). Every input must be read within the
# time limit: a slow one fails the run like a crash. A correct reader takes
# well under a second on the largest input, sanitizers and a busy machine
# included; one that takes time in the square of its input takes minutes.
timeout=60

mkdir -p "$build/artifacts" "$build/logs"
scratch=""
if [ "$keep" != keep ]; then
  scratch=$(mktemp -d "$build/corpus-run.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
fi

shopt -s nullglob
targets=("$build"/fuzz/seeds/*/)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no seeds in $build/fuzz/seeds: build the target nomlark_fuzzers first" >&2
  exit 1
fi

failed=()
for seeds in "${targets[@]}"; do
  name=$(basename "$seeds")
  program="$build/fuzz/fuzz_$name"
  if [ ! -x "$program" ]; then
    echo "fuzz_$name: not built" >&2
    failed+=("$name")
    continue
  fi
  corpus=${scratch:-$build/corpus}/$name
  mkdir -p "$corpus"
  log="$build/logs/$name.log"
  start=$(date +%s)
  max_len=$(cat "$build/fuzz/seeds/$name.max_len" 2>/dev/null || echo 65544)
  if "$program" -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$name-" "$corpus" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$name: ${runs:-?} runs in $(( $(date +%s) - start )) s"
  else
    echo "fuzz_$name: FAILED (log $log)" >&2
    grep -E 'ERROR|check failed|SUMMARY|Test unit written|Slowest unit' "$log" | head -20 >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
