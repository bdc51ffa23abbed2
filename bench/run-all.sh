#!/usr/bin/env bash
# Runs every benchmark in bench/ and prints their figures as one table:
# figure | this host | reference | ratio. Each benchmark prints its figures as
# lines "ROW<TAB>figure<TAB>this host<TAB>reference<TAB>ratio"; everything else
# it prints goes to the log, whose path is printed.
#
# usage: bench/run-all.sh   (`make bench` builds first)
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
log=$PWD/build/bench/run-all.log
: > "$log"
rows=()
failed=()
for script in bench/*.sh; do
  [ "$(basename "$script")" = "$(basename "$0")" ] && continue
  echo "running $script ..." >&2
  echo "=== $script" >> "$log"
  output=$("$script" 2>&1)
  status=$?
  printf '%s\n' "$output" >> "$log"
  [ "$status" -eq 0 ] || failed+=("$script (exit $status)")
  while IFS= read -r line; do rows+=("$line"); done < <(printf '%s\n' "$output" | grep $'^ROW\t' | cut -f2-)
done

{
  printf 'figure\tthis host\treference\tratio\n'
  printf '%s\n' "${rows[@]}"
} | column -t -s $'\t' -o ' | '
echo "full output: $log"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
