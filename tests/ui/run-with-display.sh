#!/usr/bin/env bash
# Runs the desktop program's tests (real windows) under wine on an X server of
# their own, in a wine prefix of their own beside the build's usual one.
#
# Wine's desktop process stays bound to the X display it first started on, so
# these tests do not share a prefix with programs run without a display; and
# the prefix's wine server is stopped at the end, so that no wine process
# outlives the run holding the test's output open.
# Usage: run-with-display.sh WINE_RUN_SCRIPT PROGRAM.exe [ARGS...]
set -euo pipefail
# A step that fails before the program runs says which: ctest shows no other output then.
trap 'echo "run-with-display.sh: line $LINENO failed (status $?)" >&2' ERR
wine_run=$1 program=$2; shift 2
build_dir=$(cd "$(dirname "$program")" && pwd)
while [ ! -f "$build_dir/CMakeCache.txt" ] && [ "$build_dir" != / ]; do build_dir=$(dirname "$build_dir"); done
# VELMOR_UI_WINEPREFIX names another prefix: scripts/screenshots.sh runs
# tests in its own, whose fonts stand in for the Windows ones.
export WINEPREFIX=${VELMOR_UI_WINEPREFIX:-$build_dir/wineprefix-ui}
export VELMOR_WINE_BUILD_DIR=$build_dir
# Unmanaged windows: with no window manager on the X server, wine otherwise
# waits on each window it shows for an answer that never comes.
if ! grep -qs '"Managed"="N"' "$WINEPREFIX/user.reg"; then
  "$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
  wineserver -w
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  status=0
  "$@" || status=$?
  # Wait until the server is gone: a run that starts while it is still going
  # down would have its first wine process refused.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  exit $status' run-with-display "$wine_run" "$program" "$@"
