#!/usr/bin/env bash
# The program's main job on this machine: sets up, builds the Linux programs
# and prepares a demo folder with its own settings profile. Everything it
# writes stays under demo/ (its per-user files under demo/config, never the
# user's own ~/.config).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset native -Wno-dev >/dev/null
cmake --build --preset native

demo=$PWD/demo
mkdir -p "$demo/config"
export XDG_CONFIG_HOME=$demo/config
settings=$PWD/build/native/src/tools/velmor-settings
port=${VELMOR_DEMO_PORT:-50080}
password=${VELMOR_DEMO_PASSWORD:-$(head -c 9 /dev/urandom | base64 | tr -d '/+=' | head -c 10)}

cd "$demo"
"$settings" set-port "$port" >/dev/null
printf '%s\n' "$password" | "$settings" set-password >/dev/null
echo
"$settings" show
echo
echo "demo password: $password"
