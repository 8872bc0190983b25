#!/usr/bin/env bash
# Sets up the machine, builds the presets that are tested and runs every test
# that can run here: native and sanitizer builds (address and undefined
# behaviour; threads) directly, the 64-bit Windows build under wine64.
# Besides, what the README promises a user: the demo's main job walked by a
# client (scripts/demo.sh --walk), the fuzz preset built and each target run
# briefly (scripts/fuzz.sh), and the release (scripts/release.sh) made and its
# 64-bit installer installed and removed under wine
# (scripts/test-installer.sh). The release packs the programs of the trees
# that the tests ran; the 32-bit one is compiled and linked there only (32-bit
# programs cannot run on these machines), so no other step builds it again.
# Each summary line says how long its step took.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

status=0
summary=()
# took SINCE: the time since SINCE (a value of $SECONDS), as 3m12s.
took() {
  local seconds=$((SECONDS - $1))
  printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}
run() {  # run NAME COMMAND...: keeps going after a failure, remembers it
  local name=$1 start=$SECONDS; shift
  echo "==> $name" >&2
  if "$@"; then
    summary+=("ok      $name ($(took "$start"))")
  else
    summary+=("FAILED  $name ($(took "$start"))")
    status=1
  fi
}

# run_tests NAME PRESET: runs the preset's tests; when they fail, the summary
# names each failed test program and the failures it printed, so that a red
# run explains itself in its last lines.
run_tests() {
  local name=$1 preset=$2 start=$SECONDS
  echo "==> $name" >&2
  if ctest --preset "$preset"; then
    summary+=("ok      $name ($(took "$start"))")
    return
  fi
  status=1
  summary+=("FAILED  $name ($(took "$start"))")
  local testing=build/$preset/Testing/Temporary
  local failed
  failed=$(sed -n 's/^[0-9]*://p' "$testing/LastTestsFailed.log" 2>/dev/null || true)
  [ -n "$failed" ] || { summary+=("          (ctest gave no failed test: see the output above)"); return; }
  local test
  for test in $failed; do
    summary+=("          $test:")
    # GoogleTest's failure lines and the lines that say what was expected,
    # then the names of the failed cases; at most 40 lines per program.
    while IFS= read -r line; do summary+=("            $line"); done < <(
      awk -v test="$test" '
        /^[0-9]+\/[0-9]+ Test: / { inside = ($3 == test); output = 0 }
        inside && /^Output:$/ { output = 1; next }
        !inside || !output { next }
        /^\[/ { keep = 0 }
        /: Failure$/ { keep = 7 }
        keep > 0 { print; keep--; next }
        /\[  FAILED  \]/ && !/ tests?, listed below/ { print }
        /(Segmentation fault|Abort|ERROR: AddressSanitizer|runtime error:|Timeout)/ { print }
      ' "$testing/LastTest.log" | awk '{ key = $0; sub(/ \([0-9]+ ms\)$/, "", key) } !seen[key]++' | head -40)
  done
}

run "format" bash scripts/check-format.sh

# tsan: the thread sanitizer over the whole suite, the programs that the
# suite starts from the outside (velmor-manager under a load of clients)
# included; any report fails its test (TSAN_OPTIONS in the test preset).
for preset in native asan tsan; do
  run "$preset: configure" cmake --preset "$preset" -Wno-dev >/dev/null
  run "$preset: build" cmake --build --preset "$preset"
  run_tests "$preset: test" "$preset"
  # The README's main job, on the native build just made.
  [ "$preset" != native ] || run "demo: a client fetches a catalog and a binder" bash scripts/demo.sh --walk
done

run "fuzz: build, each target briefly on its seeds" bash scripts/fuzz.sh

# One wine server for the whole Windows run: every test program start then
# costs a fraction of a second instead of several.
run "win64: configure" cmake --preset win64 -Wno-dev >/dev/null
run "win64: build" cmake --build --preset win64
export WINEPREFIX=$PWD/build/win64/wineprefix WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  LC_ALL=ja_JP.UTF-8 wineboot -i >/dev/null 2>&1 || true
fi
# A server left from the prefix's creation (or an earlier run) would refuse
# the persistent one: stop it and wait until it is gone.
wineserver -k >/dev/null 2>&1 || true
wineserver -w || true
wineserver -p
# Start wine's own services now, away from ctest: a service started by the
# first test would inherit ctest's output pipe and keep it from ever closing.
LC_ALL=ja_JP.UTF-8 wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
run_tests "win64: test (wine64)" win64
wineserver -k || true
wineserver -w || true
# The release as users get it: both zips and installers (the 64-bit one
# from the win64 build above, the 32-bit one compiled and linked in the
# win32 preset's tree) and the Linux tarball (from the native build above);
# then its 64-bit installer under wine.
run "release: zips, installers, Linux tarball" bash scripts/release.sh
run "win64: installer of the release (wine64)" bash scripts/test-installer.sh

echo
printf '%s\n' "${summary[@]}"
echo "total   $(took 0)"
exit $status
