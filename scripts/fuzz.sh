#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target briefly on its seed corpus
# (README.md, "Fuzzing"): the targets must build, take every seed and survive
# a short walk from there. A check for every test run, not a fuzzing
# campaign. New inputs go to a temporary folder, so fuzz/corpus stays as it
# is; an input that fails a target is kept as build/fuzz/findings/<target>-…
# and named at the end.
# Usage: scripts/fuzz.sh [SECONDS]   (per target; default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-5}
case $seconds in '' | *[!0-9]* | 0) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac

cmake --preset fuzz -Wno-dev >/dev/null
cmake --build --preset fuzz

findings=$root/build/fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
ran=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target=$root/build/fuzz/bin/velmor_fuzz_$name
  [ -x "$target" ] || { echo "fuzz: no target velmor_fuzz_$name for $corpus" >&2; status=1; continue; }
  mkdir "$work/$name"
  echo "==> velmor_fuzz_$name: $seconds s from $corpus" >&2
  # From a scratch folder: nothing a run leaves in its current folder (libFuzzer's
  # own files, say) lands in the clone.
  if (cd "$work" && "$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/velmor_fuzz_$name-" "$work/$name" "$root/$corpus" 2>"$work/$name.log"); then
    grep -E '^stat::number_of_executed_units' "$work/$name.log" >&2 || true
    ran=$((ran + 1))
  else
    tail -n 40 "$work/$name.log" >&2
    echo "fuzz: velmor_fuzz_$name FAILED; the input is in $findings" >&2
    status=1
  fi
done
[ "$ran" -gt 0 ] || { echo "fuzz: no target ran" >&2; exit 1; }
exit $status
