#!/usr/bin/env bash
# Runs every fuzz target for SECONDS over its committed corpus (fuzz/corpus/<target>/).
# New inputs go to a scratch directory, so the committed corpus is only read.
set -euo pipefail
seconds=${1:-30}
build_dir=${2:-build/fuzz}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for target in "$build_dir"/fuzz/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "$scratch/$name" "$here/corpus/$name"
  echo "=== fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/" \
    "$scratch/$name" "$here/corpus/$name" 2>&1 | grep -E '^(stat::number_of_executed_units|Done|==[0-9]+==|SUMMARY)|invariant failed' || true
  # A crash leaves an artifact behind and a non-zero status; report it.
  if compgen -G "$scratch/crash-*" >/dev/null || compgen -G "$scratch/leak-*" >/dev/null || compgen -G "$scratch/timeout-*" >/dev/null; then
    echo "fuzz target $name failed; artifacts:" >&2
    ls "$scratch" >&2
    exit 1
  fi
done
