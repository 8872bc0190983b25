#!/usr/bin/env bash
# How the server holds up under abuse from anyone who can reach its port,
# measured from the outside over loopback (bench/abuse/abuse_client.py is the
# client side):
#
#   silent     connections that never send a byte: natively 300 against
#              velmor-manager started with 128 descriptors (soft and hard);
#              under wine BOUND + 50 against VelmorManager.exe. A new client's
#              "Test" at once, 2 s after they opened (past the server's grace
#              time for newcomers), after 30 s of silence (given up at 45 s) and
#              once they have gone; the server's CPU time; how many of them
#              the server keeps.
#   trickle    connections that keep the server waiting on them (silent; a
#              catalog's next reply asked for every 29 s; a catalog read a
#              byte a second; a transfer's next step asked for every 29 s),
#              as many as for silent, while real clients fetch catalogs and
#              download binders at the protocol's pace from 127.0.0.1: a new
#              client's "Test" at once, 2 s, 7 s and 35 s after they opened;
#              which of them the server let go; whether every real fetch got
#              the bytes it gets alone. SOURCES=one fills from the newcomers'
#              own address.
#   abandoned  a patient client's catalog fetch and download of binder 0
#              alone; 100 "get"s and 100 exports whose clients leave at once,
#              with the patient download timed right after them; exporters
#              that wait for the announcement before they leave; what is left
#              under the server's PDF folder.
#
# Each scenario gets a server of its own, in a program folder of its own, on
# `velmor-sample-library --edition ent` (three small binders a cabinet).
#
# Usage:
#   bench/abuse/run.sh native BIN_DIR [TOOLS_DIR]
#   bench/abuse/run.sh wine WIN64_BIN_DIR [TOOLS_DIR]
# BIN_DIR holds the server under test: velmor-manager and libpdftool.so
# (native), VelmorManager.exe and pdftool.dll (wine). TOOLS_DIR (default
# BIN_DIR) holds velmor-sample-library and velmor-settings (native) or
# velmor-sample-library.exe (wine), which set up the library and settings.
# Settings from the environment:
#   SCENARIOS  "silent abandoned" (default), "trickle", or any of them
#   SILENT     silent connections natively (300)
#   NOFILE     the native server's descriptor limit (128)
#   BOUND      the server's bound on open connections; under wine BOUND + 50
#              silent connections are opened (1024)
#   SOURCES    spread (default: the silent connections come from 127.0.0.2 to
#              127.0.0.254 in turn, the probing client from 127.0.0.1) or one
#              (all from 127.0.0.1)
#   ABANDONED  abandoned "get"s, exports and waiting exporters, each (100)
#   KINDS      the trickling kinds to open, comma-separated (default: all in
#              turn): silent, asks-every-29s, reads-a-byte-a-second,
#              transfer-every-29s
#   EXPORTS    at most this many of the transfer kind, each an export (40)
#   VELMOR_ABUSE_WINEPREFIX  the wine prefix (default: wineprefix-abuse at
#              the top of the build tree holding WIN64_BIN_DIR, else a
#              temporary one)
# Ends by itself: every socket operation has a deadline, every process and
# temporary folder it made goes at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  echo "usage: $0 native BIN_DIR [TOOLS_DIR] | $0 wine WIN64_BIN_DIR [TOOLS_DIR]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
mode=$1
case $mode in native | wine) ;; *) usage ;; esac
bin=$(cd "$2" && pwd)
tools=$(cd "${3:-$2}" && pwd)
scenarios=${SCENARIOS:-silent abandoned}
silent_count=${SILENT:-300}
nofile=${NOFILE:-128}
bound=${BOUND:-1024}
sources=${SOURCES:-spread}
abandoned_count=${ABANDONED:-100}
kinds=${KINDS:-}
exports=${EXPORTS:-40}

work=$(mktemp -d /tmp/velmor-abuse-XXXXXX)
pids=()
wine_key=
cleanup() {
  set +e
  if [ "$mode" = wine ] && [ -n "${WINEPREFIX:-}" ]; then
    [ -n "$wine_key" ] && timeout 60 wine reg delete "$wine_key" /f >/dev/null 2>&1
    # Ends the wine processes of this prefix only: the ones this run started.
    wineserver -k 2>/dev/null
    timeout 30 wineserver -w 2>/dev/null
  fi
  # The display goes last, after the programs that use it.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

listening() { [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }

# Waits until the port listens, while the process PID lives.
wait_listening() {
  local port=$1 pid=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    listening "$port" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the server did not listen on port $port" >&2
  return 1
}

client() { timeout 600 python3 "$here/abuse_client.py" "$@"; }

# --- native ------------------------------------------------------------------

# Starts velmor-manager in a program folder of its own; sets port, server_pid
# and folder. Arguments: the folder's name, then a wrapper command if any.
start_native() {
  folder=$work/$1
  shift
  mkdir -p "$folder/bin" "$folder/run"
  chmod 700 "$folder/run"
  cp "$bin/velmor-manager" "$bin/libpdftool.so" "$folder/bin/"
  port=$(free_port)
  (cd "$folder" && "$tools/velmor-settings" set-port "$port" >/dev/null)
  # Each copy has a lock of its own; the wrapper (prlimit) execs the server,
  # so the process keeps its id.
  (cd "$folder" && XDG_RUNTIME_DIR=$folder/run exec "$@" "$folder/bin/velmor-manager" \
    >"$folder/history.txt" 2>"$folder/stderr.txt") &
  server_pid=$!
  pids+=("$server_pid")
  wait_listening "$port" "$server_pid" 30
}

# Stops the server; a server that ended on its own during the scenario is reported.
stop() {
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "  the server had ended during the scenario; its last words:"
    tail -5 "$1" | sed 's/^/    /'
  fi
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

run_native() {
  export XDG_CONFIG_HOME=$work/config
  "$tools/velmor-sample-library" --out "$work/library" --edition ent --register >/dev/null
  echo "native: $bin/velmor-manager"
  for scenario in $scenarios; do
    case $scenario in
    silent)
      start_native silent prlimit --nofile="$nofile:$nofile"
      echo "velmor-manager with a descriptor limit of $nofile (soft and hard)"
      client silent --port "$port" --count "$silent_count" --sources "$sources" \
        --cpu "velmor-manager=$server_pid" --sockets "velmor-manager=$server_pid"
      stop "$folder/stderr.txt"
      ;;
    trickle)
      start_native trickle prlimit --nofile="$nofile:$nofile"
      echo "velmor-manager with a descriptor limit of $nofile (soft and hard)"
      client trickle --port "$port" --count "$silent_count" --sources "$sources" --kinds "$kinds" --exports "$exports" \
        --cpu "velmor-manager=$server_pid"
      stop "$folder/stderr.txt"
      ;;
    abandoned)
      start_native abandoned
      client abandoned --port "$port" --count "$abandoned_count" --cpu "velmor-manager=$server_pid" \
        --pdf-folder "$folder/bin/PDF" --data-folder "$folder/bin/DATA"
      stop "$folder/stderr.txt"
      ;;
    *) echo "unknown scenario $scenario" >&2; exit 2 ;;
    esac
  done
}

# --- wine --------------------------------------------------------------------

# The process of this prefix whose command line names PROGRAM (wine's own
# launcher may exec itself into the program or start it anew).
wine_process() {
  local program=$1 pid
  for pid in $(pgrep -u "$(id -u)" -f "$program" || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

wineserver_process() {
  local pid
  for pid in $(pgrep -u "$(id -u)" wineserver || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# Starts VelmorManager.exe in a program folder of its own; sets port,
# server_pid, wineserver_pid and folder.
start_wine() {
  folder=$work/$1
  mkdir -p "$folder"
  cp "$bin/VelmorManager.exe" "$bin/pdftool.dll" "$folder/"
  port=$(free_port)
  # The profile in the ANSI code page, as the program reads it: the port, no password.
  printf '[Network]\r\nPortNO=%s\r\n' "$port" | iconv -f UTF-8 -t CP932 >"$folder/Velmor.INI"
  (cd "$folder" && exec wine VelmorManager.exe >"$folder/wine.txt" 2>&1) &
  local launcher=$!
  pids+=("$launcher")
  wait_listening "$port" "$launcher" 90
  server_pid=$(wine_process 'VelmorManager\.exe') || {
    echo "cannot find the process of VelmorManager.exe" >&2
    return 1
  }
  [ "$server_pid" = "$launcher" ] || pids+=("$server_pid")
  wineserver_pid=$(wineserver_process) || {
    echo "cannot find the wine server of $WINEPREFIX" >&2
    return 1
  }
}

stop_wine() {
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "  the server had ended during the scenario; its last words:"
    tail -5 "$folder/wine.txt" | sed 's/^/    /'
  fi
  kill "$server_pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
}

run_wine() {
  local build=$bin
  while [ ! -f "$build/CMakeCache.txt" ] && [ "$build" != / ]; do build=$(dirname "$build"); done
  if [ -n "${VELMOR_ABUSE_WINEPREFIX:-}" ]; then
    export WINEPREFIX=$VELMOR_ABUSE_WINEPREFIX
  elif [ "$build" != / ]; then
    export WINEPREFIX=$build/wineprefix-abuse
  else
    export WINEPREFIX=$work/wineprefix
  fi
  export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=ja_JP.UTF-8
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    timeout 300 wineboot -i >/dev/null 2>&1 || true
    timeout 60 wineserver -w || true
  fi
  if ! grep -qs '"Managed"="N"' "$WINEPREFIX/user.reg"; then
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
  fi

  # A virtual display of its own: the program has a main window and a tray icon.
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  DISPLAY=:$(head -1 "$work/display")
  export DISPLAY

  # Kept alive between the programs of the run, so that each finds its
  # wine server ready and the CPU figures belong to one process. A server
  # left by the prefix's creation would refuse it: it goes first.
  wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
  wineserver -p
  timeout 120 wine "$tools/velmor-sample-library.exe" --out "$(winepath -w "$work/library")" --edition ent \
    | tr -d '\r' >"$work/library.txt"
  # Registered as the library's installer registers it.
  local key install
  key=$(sed -n 's/^ *reg add "\([^"]*\)".*/\1/p' "$work/library.txt")
  install=$(sed -n 's/^install folder: *//p' "$work/library.txt")
  if [ -z "$key" ] || [ -z "$install" ]; then
    echo "no library was made:" >&2
    cat "$work/library.txt" >&2
    exit 1
  fi
  timeout 60 wine reg add "$key" /v Path /t REG_SZ /d "$install" /f >/dev/null
  wine_key=$key

  echo "wine: $bin/VelmorManager.exe (prefix $WINEPREFIX)"
  for scenario in $scenarios; do
    case $scenario in
    silent)
      start_wine silent
      echo "VelmorManager.exe under wine; BOUND + 50 = $((bound + 50)) silent connections"
      client silent --port "$port" --count $((bound + 50)) --sources "$sources" \
        --cpu "VelmorManager.exe=$server_pid" --cpu "wineserver=$wineserver_pid" \
        --sockets "wineserver (holds the program's sockets)=$wineserver_pid"
      stop_wine
      ;;
    trickle)
      start_wine trickle
      echo "VelmorManager.exe under wine; BOUND + 50 = $((bound + 50)) trickling connections"
      client trickle --port "$port" --count $((bound + 50)) --sources "$sources" --kinds "$kinds" --exports "$exports" \
        --cpu "VelmorManager.exe=$server_pid" --cpu "wineserver=$wineserver_pid"
      stop_wine
      ;;
    abandoned)
      start_wine abandoned
      client abandoned --port "$port" --count "$abandoned_count" \
        --cpu "VelmorManager.exe=$server_pid" --cpu "wineserver=$wineserver_pid" \
        --pdf-folder "$folder/PDF" --data-folder "$folder/DATA"
      stop_wine
      ;;
    *) echo "unknown scenario $scenario" >&2; exit 2 ;;
    esac
  done
}

"run_$mode"
