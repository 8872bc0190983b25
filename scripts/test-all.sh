#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test that can run
# here: native and sanitizer builds directly, the 64-bit Windows build under
# wine64. The 32-bit Windows build is compiled and linked only (32-bit
# programs cannot run on these machines).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

status=0
summary=()
run() {  # run NAME COMMAND...: keeps going after a failure, remembers it
  local name=$1; shift
  echo "==> $name" >&2
  if "$@"; then summary+=("ok      $name"); else summary+=("FAILED  $name"); status=1; fi
}

for preset in native asan; do
  run "$preset: configure" cmake --preset "$preset" -Wno-dev >/dev/null
  run "$preset: build" cmake --build --preset "$preset"
  run "$preset: test" ctest --preset "$preset"
done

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
run "win64: test (wine64)" ctest --preset win64
wineserver -k || true
run "win64: installer (wine64)" bash scripts/test-installer.sh

run "win32: configure" cmake --preset win32 -Wno-dev >/dev/null
run "win32: build (not run)" cmake --build --preset win32

echo
printf '%s\n' "${summary[@]}"
exit $status
