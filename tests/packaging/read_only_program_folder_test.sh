#!/usr/bin/env bash
# VelmorManager.exe started from a program folder that cannot be written, as
# a copy unpacked under Program Files by hand runs (velmor_packaging_tests,
# ReadOnlyProgramFolder.*), under wine on an X server of its own.
#
# The folder is a copy of the build's program and PDF tool library, made
# read-only for real: by a read-only bind mount in a mount namespace of the
# test's own when it runs as root (root writes whatever the permissions say),
# or else by taking away the write permission. Wine's server opens files for
# its programs, so the server must run inside that namespace too: the test
# has a wine prefix of its own, whose server is stopped before and after.
# Usage: read_only_program_folder_test.sh BIN_FOLDER
set -euo pipefail
bin=$(cd "$1" && pwd)

if [ "${2:-}" = --inside ]; then
  # In the namespace and on the display: the tests, then the wine server
  # stopped, so that nothing outlives the namespace holding the folder.
  status=0
  wine "$bin/velmor_packaging_tests.exe" --gtest_brief=1 '--gtest_filter=ReadOnlyProgramFolder.*' || status=$?
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  exit $status
fi

build_dir=$bin
while [ ! -f "$build_dir/CMakeCache.txt" ] && [ "$build_dir" != / ]; do build_dir=$(dirname "$build_dir"); done
export WINEPREFIX=$build_dir/wineprefix-read-only WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
# Unmanaged windows: with no window manager, wine otherwise waits on each
# window it shows for an answer that never comes.
if ! grep -qs '"Managed"="N"' "$WINEPREFIX/user.reg"; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
fi
wineserver -k 2>/dev/null || true
wineserver -w

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
program=$work/program
mkdir "$program"
cp "$bin/VelmorManager.exe" "$bin/pdftool.dll" "$program/"
export VELMOR_READ_ONLY_PROGRAM_FOLDER="Z:${program//\//\\}"
display=(xvfb-run -a -s "-screen 0 1280x1024x24")

status=0
if [ "$(id -u)" -eq 0 ]; then
  unshare --mount --propagation private bash -c '
    set -e
    mount --bind "$1" "$1"
    mount -o remount,bind,ro "$1"
    shift
    "$@"' read-only-folder "$program" "${display[@]}" bash "$0" "$bin" --inside || status=$?
else
  chmod a-w "$program"
  "${display[@]}" bash "$0" "$bin" --inside || status=$?
fi
exit $status
