#!/usr/bin/env bash
# velmor-client timed against a plain reference client of the protocol
# (velmor_bench_client_reference), both against the same velmor-manager over
# loopback, taking turns in each round:
#   - the download of a binder of MEGABYTES (4) MB, from a library that
#     velmor_bench_client_library writes;
#   - the catalog of the Ent sample library with 20 binders per regular
#     cabinet (velmor-sample-library --edition ent --binders 20).
#
#   bench/client/run.sh BIN_DIR [NAME=OTHER_BIN_DIR ...]
#
# BIN_DIR holds this build's programs (velmor-manager, libpdftool.so,
# velmor-settings, velmor-sample-library, velmor-client and the
# velmor_bench_client_* programs); each other folder needs only a
# velmor-client, timed beside this one (an older build, say). Builds nothing.
# ROUNDS (5) sets the rounds. velmor_bench_client_stopwatch times every run
# from the outside, each client alike: the whole run, and for a download the
# transfer, from the moment the output file appears (the length has come,
# the server's export is over) to the program's end. Prints medians and the
# ratios to the reference: throughput for the download, time for the catalog.
set -euo pipefail
tools=$(cd "$1" && pwd)
shift
rounds=${ROUNDS:-5}
megabytes=${MEGABYTES:-4}

work=$(mktemp -d /tmp/velmor-client-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A server of its own for each library: the registry stand-in that points it
# at its library lives in its folder.
start_server() {
  local folder=$1 port=$2
  mkdir -p "$folder/bin" "$folder/run"
  chmod 700 "$folder/run"
  cp "$tools/velmor-manager" "$tools/libpdftool.so" "$folder/bin/"
  (cd "$folder" && "$tools/velmor-settings" set-port "$port" >/dev/null)
  (cd "$folder" && XDG_CONFIG_HOME=$folder/config XDG_RUNTIME_DIR=$folder/run \
    exec "$folder/bin/velmor-manager" >"$folder/history.txt" 2>"$folder/stderr.txt") &
  pids+=("$!")
  for _ in $(seq 100); do
    grep -q "listening on" "$folder/stderr.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the server in $folder did not start" >&2
  exit 1
}

XDG_CONFIG_HOME=$work/big/config "$tools/velmor_bench_client_library" "$work/big/library" "$megabytes" >/dev/null
XDG_CONFIG_HOME=$work/ent/config "$tools/velmor-sample-library" --out "$work/ent/library" --edition ent \
  --binders 20 --register >/dev/null
bigPort=$(free_port)
start_server "$work/big" "$bigPort"
entPort=$(free_port)
start_server "$work/ent" "$entPort"

reference=$tools/velmor_bench_client_reference
stopwatch=$tools/velmor_bench_client_stopwatch
# The download needs the catalog that names its binder.
"$reference" catalog "$bigPort" big >/dev/null
mkdir -p "$work/none"
"$reference" download "$bigPort" 0 big "$work/warm-up.pdf" >/dev/null
length=$(stat -c %s "$work/warm-up.pdf")

clients=("this=$tools/velmor-client")
for target in "$@"; do clients+=("${target%%=*}=$(cd "${target#*=}" && pwd)/velmor-client"); done

results=$work/results.txt
# Times one download into a folder of its own and checks its length.
download() {
  local name=$1 round=$2
  shift 2
  local folder=$work/download/$name-$round
  mkdir -p "$folder"
  echo "download $name $("$stopwatch" "$folder" "$@" "$folder/binder.pdf" | tail -1)" >>"$results"
  [ "$(stat -c %s "$folder/binder.pdf")" = "$length" ] ||
    { echo "$name: the download is not $length bytes long" >&2; exit 1; }
  rm -rf "$folder"
}
for round in $(seq "$rounds"); do
  download reference "$round" "$reference" download "$bigPort" 0 big
  for client in "${clients[@]}"; do
    download "${client%%=*}" "$round" "${client#*=}" --port "$bigPort" download 0 big -o
  done
  echo "catalog reference $("$stopwatch" "$work/none" "$reference" catalog "$entPort" ent | tr '\n' ' ')" \
    >>"$results"
  for client in "${clients[@]}"; do
    name=${client%%=*}
    echo "catalog $name $("$stopwatch" "$work/none" "${client#*=}" --port "$entPort" catalog ent | tail -1)" \
      >>"$results"
  done
  echo "round $round of $rounds done" >&2
done

python3 - "$results" "$length" "$rounds" <<'EOF'
import statistics, sys
from collections import defaultdict

path, length, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
whole, transfer, catalog = defaultdict(list), defaultdict(list), defaultdict(list)
frames = "?"
for line in open(path):
    words = line.split()
    kind, name, fields = words[0], words[1], words[2:]
    if fields[0] == "frames":
        frames, fields = fields[1], fields[2:]
    figures = dict(zip(fields[0::2], fields[1::2]))
    seconds = float(figures["whole_ms"]) / 1e3
    if kind == "catalog":
        catalog[name].append(seconds)
    else:
        whole[name].append(seconds)
        transfer[name].append(float(figures["after_file_ms"]) / 1e3)

median = statistics.median
mb = length / 1e6
print(f"download: one binder of {length} bytes, median of {rounds} rounds")
print(f"  {'client':<12} {'whole s':>9} {'transfer s':>11} {'MB/s':>8} {'ratio':>7}")
for name in whole:
    seconds = median(transfer[name])
    print(f"  {name:<12} {median(whole[name]):>9.3f} {seconds:>11.3f} {mb / seconds:>8.1f}"
          f" {median(transfer['reference']) / seconds:>7.2f}")
print("  (transfer: from the output file's creation to the end; ratio: its throughput against the reference's)")
print(f"catalog: Ent sample library, 20 binders per regular cabinet ({frames} frames), median of {rounds} rounds")
print(f"  {'client':<12} {'s':>9} {'ratio':>7}")
for name in catalog:
    print(f"  {name:<12} {median(catalog[name]):>9.3f} {median(catalog[name]) / median(catalog['reference']):>7.2f}")
print("  (ratio: time against the reference's)")
EOF
