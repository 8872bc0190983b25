#!/usr/bin/env bash
# The Linux release tarball as a user gets it: packed from a build's programs,
# unpacked into a fresh folder, set up with the packed velmor-settings as the
# read-me says, and the packed server walked by the packed client through one
# catalog and one download over loopback. No systemd needed; the unit file is
# checked by systemd-analyze.
# Usage: linux_tarball_test.sh BIN_FOLDER VERSION
set -euo pipefail
bin=$(cd "$1" && pwd) version=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
name=velmor-manager-$version-linux-x86_64

fail() { echo "linux_tarball_test: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill "$server"; wait "$server" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# A user of our own: registry stand-in, protection key and the lock of the
# running copy all stay inside the test's folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

bash "$root/scripts/make-linux-tarball.sh" "$bin" "$version" "$work/dist/$name.tar.gz"

# What the tarball holds, and nothing else.
expected="$name/
$name/README.txt
$name/libpdftool.so
$name/velmor-client
$name/velmor-manager
$name/velmor-manager.service
$name/velmor-settings"
listed=$(tar -tzf "$work/dist/$name.tar.gz" | sort)
[ "$listed" = "$expected" ] || fail "the tarball holds:"$'\n'"$listed"

# The read-me's steps: unpack, move into place, set up in that folder.
cd "$HOME"
tar -xzf "$work/dist/$name.tar.gz"
mv "$name" "$HOME/velmor-manager"
program=$HOME/velmor-manager
for file in velmor-manager velmor-settings velmor-client; do
  [ -x "$program/$file" ] || fail "$file is not executable"
done
# Nothing may point back into the build tree: the programs run from wherever
# they are unpacked, libpdftool.so from beside the server.
if readelf -d "$program"/velmor-* "$program/libpdftool.so" | grep -E 'R(UN)?PATH' | grep -F "$root"; then
  fail "a packed file keeps a library path into the build tree"
fi

# The unit as systemd reads it, with %h the test's home, where the programs now are.
verify=$(systemd-analyze verify --user --man=no "$program/velmor-manager.service" 2>&1) ||
  fail "systemd-analyze rejects the unit: $verify"
[ -z "$verify" ] || fail "systemd-analyze finds fault with the unit: $verify"
grep -qx 'Restart=on-failure' "$program/velmor-manager.service" || fail "the unit does not restart on failure"

library=$work/library
"$bin/velmor-sample-library" --out "$library" --edition personal --binders 2 --register >"$work/library.txt"
mapfile -t roots < <(sed -n 's/^root folder [0-9]*: *//p' "$work/library.txt")
[ "${#roots[@]}" -gt 0 ] || fail "the sample library has no root folder"

cd "$program"
./velmor-settings set-link-folders "${roots[@]:0:3}" >/dev/null
# Port 0: the system chooses a free one, and the server says which.
./velmor-settings set-port 0 >/dev/null
printf 'pw\n' | ./velmor-settings set-password >/dev/null

./velmor-manager >"$work/history.txt" 2>"$work/errors.txt" &
server=$!

# The server names the addresses that clients can use, loopback among them.
port=
for _ in $(seq 300); do
  port=$(sed -n 's/^velmor-manager: on this computer only: 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/errors.txt")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || fail "the server ended: $(cat "$work/errors.txt")"
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not name 127.0.0.1 with its port: $(cat "$work/errors.txt")"
grep -qx "velmor-manager: listening on 0.0.0.0:$port" "$work/errors.txt" || fail "no listening line: $(cat "$work/errors.txt")"
grep -q '0\.0\.0\.0' <(grep -v 'listening on' "$work/errors.txt") && fail "0.0.0.0 named as an address for clients"

./velmor-client --port "$port" catalog packed >"$work/catalog.txt" || fail "catalog: $(cat "$work/catalog.txt")"
first_binder=$(sed -n 's/^ *#\([0-9]*\) .*/\1/p' "$work/catalog.txt" | head -1)
[ -n "$first_binder" ] || fail "the catalog lists no binder: $(cat "$work/catalog.txt")"
[ -f "$program/DATA/packed" ] || fail "the catalog file is not in DATA beside the packed server"

./velmor-client --port "$port" download "$first_binder" packed -o "$work/binder.pdf" >/dev/null 2>&1 || fail "download"
cmp -s "$work/binder.pdf" "$program/PDF/packed/temp.pdf" || fail "the download differs from the server's temp.pdf"
pages=$(qpdf --show-npages "$work/binder.pdf") || fail "the download is no PDF"
[ "$pages" -gt 0 ] || fail "the download has no page"

grep -q 'ライブラリ情報送信' "$work/history.txt" || fail "no catalog row in the history: $(cat "$work/history.txt")"
grep -q 'バインダ送信：' "$work/history.txt" || fail "no binder row in the history: $(cat "$work/history.txt")"

kill "$server"
wait "$server" || true
server=
echo "linux_tarball_test: ok ($name, port $port, binder $first_binder with $pages pages)"
