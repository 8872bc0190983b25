#!/usr/bin/env bash
# The program's main job on this machine: sets up and builds the Linux
# programs, writes a sample document library into demo/, configures the
# server for it and runs velmor-manager in the foreground (Ctrl+C ends it).
#
# Everything stays under demo/: the program folder (demo/bin, with the
# server and its PDF tool library, and the DATA and PDF folders that the
# server writes), the library (demo/library), the settings (demo/Velmor.INI)
# and the per-user files (demo/config, used as XDG_CONFIG_HOME: the registry
# stand-in that registers the library, and the password's protection key).
# The user's own ~/.config is never touched.
#
# VELMOR_DEMO_PORT (default 50080) and VELMOR_DEMO_PASSWORD (default: a new
# random one, printed below) are settings of the demo, not of the program.
#
# Usage: scripts/demo.sh [--walk]
#   --walk: instead of waiting for Ctrl+C, the demo walks the main job itself
#   and ends: velmor-client checks the password, fetches the catalog "demo"
#   and downloads its first binder into demo/, then the server is stopped.
#   The port is one that the system chooses unless VELMOR_DEMO_PORT is set.
#   Ends with status 0 only when every step gave what it should.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

walk=0
case "${1:-}" in
  '') ;;
  --walk) walk=1 ;;
  *) echo "usage: scripts/demo.sh [--walk]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
cmake --preset native -Wno-dev >/dev/null
cmake --build --preset native --target velmor-manager velmor-client velmor-settings velmor-sample-library pdftool

bin=$top/build/native/bin
demo=$top/demo
# Port 0: the system chooses a free one, and the server names it on start.
if [ "$walk" -eq 1 ]; then port=${VELMOR_DEMO_PORT:-0}; else port=${VELMOR_DEMO_PORT:-50080}; fi
password=${VELMOR_DEMO_PASSWORD:-$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 10)}

mkdir -p "$demo/bin" "$demo/config"
export XDG_CONFIG_HOME=$demo/config
# The server runs from any folder it is copied to with its PDF tool library.
cp "$bin/velmor-manager" "$bin/libpdftool.so" "$demo/bin/"

rm -rf "$demo/library"
"$bin/velmor-sample-library" --out "$demo/library" --edition personal --register > "$demo/library.txt"
mapfile -t roots < <(sed -n 's/^root folder [0-9]*: *//p' "$demo/library.txt")

cd "$demo"
settings=$bin/velmor-settings
"$settings" set-link-folders "${roots[@]:0:3}" >/dev/null
"$settings" set-port "$port" >/dev/null
printf '%s\n' "$password" | "$settings" set-password >/dev/null

if [ "$walk" -eq 1 ]; then
  exec bash "$top/scripts/demo-walk.sh" "$demo" "$bin/velmor-client" "$password"
fi

cat <<EOT

The sample library is in demo/library (${#roots[@]} link folders), and
demo/Velmor.INI serves it on port $port with the password: $password

Try it from another terminal:
  $bin/velmor-client --port $port auth        (asks for the password and checks it)
  $bin/velmor-client --port $port catalog demo
  $bin/velmor-client --port $port download 0 demo -o binder0.pdf

Connections appear below, one line each. Ctrl+C ends the server.

EOT
exec "$demo/bin/velmor-manager"
