#!/usr/bin/env bash
# Runs every fuzz target built in <build-dir>/fuzz for <seconds> seconds on a
# temporary copy of its seed corpus (fuzz/corpus/<target>/), so the repository
# is never changed. Exits non-zero when any target crashes, leaks, times out or
# runs out of memory; the inputs that did it are kept in
# <build-dir>/fuzz-artifacts/<target>/. Targets run side by side, one per
# processor.
#   usage: fuzz/run.sh <build-dir> <seconds>
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

targets=()
for t in "$build"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

# One target: runs it and leaves "ok" or "failed" in its folder.
run_one() {
  local t=$1 name corpus artifacts
  name=$(basename "$t")
  corpus="$work/$name/corpus"
  artifacts="$work/$name/artifacts"
  mkdir -p "$corpus" "$artifacts"
  if [ -d "$here/corpus/$name" ]; then cp -R "$here/corpus/$name/." "$corpus/"; fi
  if "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" >"$work/$name/log" 2>&1; then
    echo ok >"$work/$name/result"
  else
    echo failed >"$work/$name/result"
  fi
}

# As many targets at a time as there are processors.
jobs=$(nproc 2>/dev/null || echo 1)
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  echo "== $name: ${seconds}s"
  if [ "$(cat "$work/$name/result" 2>/dev/null)" = ok ]; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$name/log" || true
  else
    echo "!! $name failed:"
    tail -n 80 "$work/$name/log"
    mkdir -p "$build/fuzz-artifacts/$name"
    cp -R "$work/$name/artifacts/." "$build/fuzz-artifacts/$name/"
    echo "!! inputs kept in $build/fuzz-artifacts/$name"
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: ${#targets[@]} targets, ${seconds}s each"
