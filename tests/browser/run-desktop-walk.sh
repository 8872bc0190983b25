#!/usr/bin/env bash
# Runs the browser walk against the desktop program, VelmorManager.exe under
# wine, on an X server of its own and in the wine prefix of the desktop
# program's other tests (see tests/ui/run-with-display.sh, whose set-up this
# repeats: the walk is a Python program, not one for wine to run).
# Usage: run-desktop-walk.sh WINE_RUN_SCRIPT VelmorManager.exe [--script WALK.py] [WALK ARGS...]
# (the walk is browser_walk.py unless --script names another of this folder)
set -euo pipefail
wine_run=$1 program=$2; shift 2
script=browser_walk.py
if [ "${1:-}" = --script ]; then script=$2; shift 2; fi
walk=$(cd "$(dirname "$0")" && pwd)/$script
build_dir=$(cd "$(dirname "$program")" && pwd)
while [ ! -f "$build_dir/CMakeCache.txt" ] && [ "$build_dir" != / ]; do build_dir=$(dirname "$build_dir"); done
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
  /usr/bin/python3 "$@" || status=$?
  # No wine process outlives the run, and the next run finds the server gone.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  exit $status' run-desktop-walk "$walk" --wine-run "$wine_run" --manager "$program" "$@"
