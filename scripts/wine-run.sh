#!/usr/bin/env bash
# Runs a Windows test program under wine64, as a Japanese Windows would run it:
# ANSI code page 932, a wine prefix of its own inside the build tree.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
program=$1; shift
build_dir=${VELMOR_WINE_BUILD_DIR:-$(cd "$(dirname "$program")" && pwd)}
# The prefix lives at the top of the build tree, whichever sub-folder the program is in.
while [ ! -f "$build_dir/CMakeCache.txt" ] && [ "$build_dir" != / ]; do build_dir=$(dirname "$build_dir"); done
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LC_ALL=ja_JP.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
exec wine "$program" "$@"
