#!/usr/bin/env bash
# The demo's main job walked by a client, then ended (scripts/demo.sh --walk
# runs it once the demo folder is set up): the demo server starts in the
# demo folder, velmor-client checks the password, fetches the catalog "demo"
# and downloads its first binder, and the server is stopped. Each step must
# give what a user would see: the password accepted, a catalog with binders
# whose file lands in DATA, a PDF with pages that is the server's own
# PDF/demo/temp.pdf, and a history line for the catalog and the binder.
# Usage: demo-walk.sh DEMO_FOLDER VELMOR_CLIENT PASSWORD
set -euo pipefail
demo=$1 client=$2 password=$3

fail() { echo "demo --walk: FAILED: $*" >&2; exit 1; }

server=
stop_server() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill "$server"
    wait "$server" 2>/dev/null || true
  fi
  server=
}
trap stop_server EXIT

cd "$demo"
export XDG_CONFIG_HOME=$demo/config
# The lock of the one running copy in the demo folder too: a velmor-manager
# that runs elsewhere for this user (a service, another checkout's tests)
# must not keep the walk's server from starting.
export XDG_RUNTIME_DIR=$demo/runtime
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
rm -f history.txt server.txt
bin/velmor-manager >history.txt 2>server.txt &
server=$!

# The server names the addresses that clients can use, loopback among them,
# with the port it listens on (the one in Velmor.INI, or the system's choice
# for port 0).
port=
for _ in $(seq 300); do
  port=$(sed -n 's/^velmor-manager: on this computer only: 127\.0\.0\.1:\([0-9]*\).*/\1/p' server.txt)
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || fail "the server ended: $(cat server.txt)"
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not name its port: $(cat server.txt)"
echo "demo --walk: the server listens on port $port"

answer=$(printf '%s\n' "$password" | "$client" --port "$port" auth 2>&1) || fail "auth: $answer"
[ "$answer" = "the server answers; the password matches" ] || fail "auth: $answer"
echo "demo --walk: $answer"

"$client" --port "$port" catalog demo >catalog.txt 2>&1 || fail "catalog: $(cat catalog.txt)"
binder=$(sed -n 's/^ *#\([0-9]*\) .*/\1/p' catalog.txt | head -n 1)
[ -n "$binder" ] || fail "the catalog lists no binder: $(cat catalog.txt)"
[ -s bin/DATA/demo ] || fail "the catalog file is not in DATA beside the server"
echo "demo --walk: catalog \"demo\" with $(grep -c '^ *#[0-9]' catalog.txt) binders (demo/catalog.txt)"

output=$demo/binder$binder.pdf
rm -f "$output"
"$client" --port "$port" download "$binder" demo -o "$output" >download.txt 2>&1 || fail "download: $(cat download.txt)"
cmp -s "$output" bin/PDF/demo/temp.pdf || fail "the download differs from the server's PDF/demo/temp.pdf"
pages=$(qpdf --show-npages "$output") || fail "the download is no PDF"
[ "$pages" -gt 0 ] || fail "the downloaded binder has no page"
echo "demo --walk: binder $binder downloaded, $pages pages (demo/binder$binder.pdf)"

stop_server
grep -q 'ライブラリ情報送信' history.txt || fail "no catalog line in the history: $(cat history.txt)"
grep -q 'バインダ送信：' history.txt || fail "no binder line in the history: $(cat history.txt)"
echo "demo --walk: ok; the server's history is in demo/history.txt"
