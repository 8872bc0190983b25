#!/usr/bin/env bash
# Serving several clients at once, against the same library, for one or more
# builds of velmor-manager in the same run (velmor_bench_serving takes turns
# between them within each round, so that a busy machine weighs on all alike).
#
#   bench/serving/run.sh BIN_DIR [NAME=OTHER_BIN_DIR ...]
#
# BIN_DIR holds the programs of this build (velmor-manager, libpdftool.so,
# velmor-sample-library, velmor-settings, velmor_bench_serving); each other
# folder needs only velmor-manager and libpdftool.so. The library is
# `velmor-sample-library --edition ent --binders 20`. ROUNDS (3) and CLIENTS
# (8) set the rounds and the clients at once.
set -euo pipefail
tools=$(cd "$1" && pwd)
shift
rounds=${ROUNDS:-3}
clients=${CLIENTS:-8}

work=$(mktemp -d /tmp/velmor-serving-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The registry stand-in that registers the library stays in the run's folder.
export XDG_CONFIG_HOME=$work/config
"$tools/velmor-sample-library" --out "$work/library" --edition ent --binders 20 --register >/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

targets=()
for target in "this=$tools" "$@"; do
  name=${target%%=*}
  bin=$(cd "${target#*=}" && pwd)
  folder=$work/$name
  mkdir -p "$folder/bin" "$folder/run"
  chmod 700 "$folder/run"
  cp "$bin/velmor-manager" "$bin/libpdftool.so" "$folder/bin/"
  port=$(free_port)
  (cd "$folder" && "$tools/velmor-settings" set-port "$port" >/dev/null)
  # Each copy has a lock of its own (they share the executable's name).
  (cd "$folder" && XDG_RUNTIME_DIR=$folder/run exec "$folder/bin/velmor-manager" >"$folder/history.txt" 2>"$folder/stderr.txt") &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    grep -q "listening on" "$folder/stderr.txt" 2>/dev/null && break
    sleep 0.1
  done
  targets+=("$name=$port:$pid")
done

"$tools/velmor_bench_serving" "$rounds" "$clients" "${targets[@]}"
