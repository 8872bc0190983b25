#!/usr/bin/env bash
# The spacing of one session's paced replies on the Windows loop (under
# wine), as a client on another machine sees it: velmor_bench_pacing.exe
# serves, and a native client on loopback fetches each catalog and times
# each reply's arrival (see pacing_bench.cpp, --external-client).
#
#   bench/pacing/run.sh WIN64_BIN_DIR [REPLIES [ROUNDS]]     (defaults: 1000, 3)
#   e.g. bench/pacing/run.sh build/win64/bin
#
# Build it first: cmake --build --preset win64 --target velmor_bench_pacing
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:?usage: run.sh WIN64_BIN_DIR [REPLIES [ROUNDS]]}" && pwd)
program=$bin/velmor_bench_pacing.exe
[ -f "$program" ] || { echo "no $program: cmake --build --preset win64 --target velmor_bench_pacing" >&2; exit 1; }
exec /usr/bin/python3 "$here/native_client.py" --wine-run "$here/../../scripts/wine-run.sh" --program "$program" \
  --replies "${2:-1000}" --rounds "${3:-3}"
