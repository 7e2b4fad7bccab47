#!/usr/bin/env bash
# Runs every libFuzzer target in BUILD_DIR/fuzz for SECONDS each, on a scratch copy of its
# seed corpus (fuzz/corpus/<name>/). Fails on the first finding.
set -euo pipefail
build_dir=${1:?build folder}
seconds=${2:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
found=0
for bin in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); name=${name#fuzz_}
  work="$build_dir/fuzz/corpus-$name"
  mkdir -p "$work"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -n "$root/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true; fi
  echo "fuzz: $name for ${seconds}s"
  (cd "$build_dir/fuzz" && "./fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 "corpus-$name") \
    > "$build_dir/fuzz/$name.log" 2>&1 || { echo "fuzz: $name FOUND A PROBLEM, see $build_dir/fuzz/$name.log"; found=1; }
  grep -E '^(stat::number_of_executed_units|Done)' "$build_dir/fuzz/$name.log" | tail -1 || true
done
exit $found
