#!/usr/bin/env bash
# A long run of the server, to show that it stays flat: velmor_soak makes
# 20,000 short connections and 500 whole catalog fetches with downloads
# against a server on a sample library, and prints the server's descriptors
# (handles under wine) and resident memory along the way. Loopback only,
# bounded; it ends by itself. Not part of the default test run.
#
# Usage: scripts/soak.sh [native|asan|wine] [velmor_soak options...]
#   native  velmor-manager (default)
#   asan    velmor-manager with the sanitizers, leak checking at its exit
#   wine    VelmorManager.exe under wine64 on a virtual X display
# Options after the mode go to velmor_soak, e.g. --connections 2000 --fetches 50.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
mode=${1:-native}
[ $# -gt 0 ] && shift

bash scripts/setup.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-soak.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)

case $mode in
native | asan)
  cmake --preset "$mode" -Wno-dev >/dev/null
  cmake --build --preset "$mode" --target velmor-manager pdftool velmor-settings velmor-sample-library velmor_soak
  bin=$top/build/$mode/bin
  mkdir -p "$work/program" "$work/config"
  cp "$bin/velmor-manager" "$bin/libpdftool.so" "$work/program/"
  export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/config
  "$bin/velmor-sample-library" --out "$work/library" --edition personal --register >"$work/library.txt"
  mapfile -t roots < <(sed -n 's/^root folder [0-9]*: *//p' "$work/library.txt")
  cd "$work"
  "$bin/velmor-settings" set-link-folders "${roots[@]:0:3}" >/dev/null
  "$bin/velmor-settings" set-port "$port" >/dev/null
  # Leaks are reported when the server ends, and make its exit status fail.
  export ASAN_OPTIONS=detect_leaks=1:exitcode=23
  "$work/program/velmor-manager" >"$work/history.txt" 2>"$work/server.txt" &
  server_pid=$!
  status=0
  "$bin/velmor_soak" --port "$port" --pid "$server_pid" "$@" || status=$?
  kill -TERM "$server_pid"
  server_status=0
  wait "$server_pid" || server_status=$?
  server_pid=
  echo "velmor-manager ended with status $server_status"
  grep -E "ERROR: (Leak|Address)Sanitizer|runtime error" "$work/server.txt" && status=1
  [ "$server_status" -eq 0 ] || status=1
  exit $status
  ;;
wine)
  cmake --preset win64 -Wno-dev >/dev/null
  cmake --build --preset win64 --target VelmorManager pdftool velmor-sample-library velmor_soak
  bin=$top/build/win64/bin
  export WINEPREFIX=$top/build/win64/wineprefix-soak WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
  wine_run=$top/scripts/wine-run.sh
  if ! grep -qs '"Managed"="N"' "$WINEPREFIX/user.reg"; then
    "$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
    wineserver -w
  fi
  mkdir -p "$work/program"
  cp "$bin/VelmorManager.exe" "$bin/pdftool.dll" "$work/program/"
  "$wine_run" "$bin/velmor-sample-library.exe" --out "$(winepath -w "$work/library")" --edition personal \
    | tr -d '\r' >"$work/library.txt"
  # Registered as the library's installer registers it.
  key=$(sed -n 's/^ *reg add "\([^"]*\)".*/\1/p' "$work/library.txt")
  install=$(sed -n 's/^install folder: *//p' "$work/library.txt")
  "$wine_run" reg add "$key" /v Path /t REG_SZ /d "$install" /f >/dev/null
  # The profile, in the ANSI code page as the program reads it: the port and
  # the library's first link folders; no password.
  {
    printf '[Network]\r\nPortNO=%s\r\n[LinkFolder]\r\n' "$port"
    n=1
    while IFS= read -r root && [ $n -le 3 ]; do printf 'LinkFolder%d=%s\r\n' $n "$root"; n=$((n + 1)); done \
      < <(sed -n 's/^root folder [0-9]*: *//p' "$work/library.txt")
  } | iconv -f UTF-8 -t CP932 >"$work/program/Velmor.INI"
  export VELMOR_SOAK_PORT=$port VELMOR_SOAK_ARGS="$*" VELMOR_SOAK_BIN=$bin VELMOR_SOAK_WORK=$work
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    cd "$VELMOR_SOAK_WORK/program"
    wine VelmorManager.exe &
    status=0
    # velmor_soak finds the program by its main window and waits for the port.
    wine "$VELMOR_SOAK_BIN/velmor_soak.exe" --port "$VELMOR_SOAK_PORT" $VELMOR_SOAK_ARGS || status=$?
    wineserver -k 2>/dev/null || true
    exit $status'
  ;;
*)
  echo "usage: scripts/soak.sh [native|asan|wine] [velmor_soak options...]" >&2
  exit 2
  ;;
esac
