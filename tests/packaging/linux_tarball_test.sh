#!/usr/bin/env bash
# The Linux release tarball as a user gets it: packed from a build's programs,
# unpacked, installed with its install.sh as the read-me says, set up with
# the packed velmor-settings, and the packed server walked by the packed
# client through one catalog and one download over loopback; then upgraded
# in place by install.sh while the server runs, keeping the settings and
# data. No systemd needed: both units are checked by systemd-analyze, which
# must find nothing wrong with them and rate the system unit's exposure at
# most 2.0 and the user unit's at most 2.0 as well.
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
$name/install.sh
$name/libpdftool.so
$name/velmor-client
$name/velmor-manager
$name/velmor-manager-system.service
$name/velmor-manager.service
$name/velmor-settings"
listed=$(tar -tzf "$work/dist/$name.tar.gz" | sort)
[ "$listed" = "$expected" ] || fail "the tarball holds:"$'\n'"$listed"

# The read-me's steps: unpack, install, set up in the program's folder.
cd "$HOME"
tar -xzf "$work/dist/$name.tar.gz"
"$HOME/$name/install.sh" --user >"$work/install.txt" || fail "install.sh --user: $(cat "$work/install.txt")"
program=$HOME/velmor-manager
[ -f "$XDG_CONFIG_HOME/systemd/user/velmor-manager.service" ] || fail "install.sh put no user unit in place"
cmp -s "$HOME/$name/velmor-manager.service" "$XDG_CONFIG_HOME/systemd/user/velmor-manager.service" ||
  fail "the installed user unit differs from the packed one"
for file in velmor-manager velmor-settings velmor-client; do
  [ -x "$program/$file" ] || fail "$file is not executable"
done
# Nothing may point back into the build tree: the programs run from wherever
# they are unpacked, libpdftool.so from beside the server.
if readelf -d "$program"/velmor-manager "$program"/velmor-settings "$program"/velmor-client "$program/libpdftool.so" | grep -E 'R(UN)?PATH' | grep -F "$root"; then
  fail "a packed file keeps a library path into the build tree"
fi

# The units as systemd reads them: the user unit with %h the test's home,
# where the programs now are; the system unit as install.sh --system writes
# it for a folder and an account of the test's (the account exists already,
# so none is made, and no service manager runs to be told).
# exposure UNIT [--user]: systemd-analyze's overall rating of the unit.
exposure() {
  systemd-analyze security --offline=true --no-pager "${@:2}" "$1" 2>&1 |
    sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p'
}
unit=$XDG_CONFIG_HOME/systemd/user/velmor-manager.service
verify=$(systemd-analyze verify --user --man=no "$unit" 2>&1) || fail "systemd-analyze rejects the user unit: $verify"
[ -z "$verify" ] || fail "systemd-analyze finds fault with the user unit: $verify"
grep -qx 'Restart=on-failure' "$unit" || fail "the user unit does not restart on failure"
rating=$(cd "$(dirname "$unit")" && exposure velmor-manager.service --user)
[ -n "$rating" ] || fail "systemd-analyze gave the user unit no rating"
awk -v r="$rating" 'BEGIN { exit !(r <= 2.0) }' || fail "the user unit's exposure is $rating, above 2.0"

ratings_system=
service=$work/srv/velmor-manager
"$HOME/$name/install.sh" --system --folder "$service" --account "$(id -un)" --unit-dir "$work/system-units" \
  >"$work/install-system.txt" || fail "install.sh --system: $(cat "$work/install-system.txt")"
system_unit=$work/system-units/velmor-manager.service
grep -qx "ExecStart=$service/velmor-manager" "$system_unit" || fail "the system unit does not start $service/velmor-manager"
grep -qx "User=$(id -un)" "$system_unit" || fail "the system unit does not run as the account"
verify=$(systemd-analyze verify --man=no "$system_unit" 2>&1) || fail "systemd-analyze rejects the system unit: $verify"
[ -z "$verify" ] || fail "systemd-analyze finds fault with the system unit: $verify"
# Rated as packed, for its own account, and as installed for the test's.
for file in "$HOME/$name/velmor-manager-system.service" "$system_unit"; do
  rating_system=$(cd "$(dirname "$file")" && exposure "$(basename "$file")")
  [ -n "$rating_system" ] || fail "systemd-analyze gave $file no rating"
  awk -v r="$rating_system" 'BEGIN { exit !(r <= 2.0) }' || fail "the exposure of $file is $rating_system, above 2.0"
  ratings_system+="${ratings_system:+, }$rating_system"
done
[ "$(stat -c %a "$service")" = 750 ] && [ "$(stat -c %a "$service/config")" = 700 ] ||
  fail "the service's folder may be entered by others"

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

# An upgrade over it while the server runs: a fresh unpack installed again.
# The program files are new, the settings and data the same, and the running
# server goes on from the file it started with (replaced by a rename).
printf 'an older read-me\n' >"$program/README.txt"
(cd "$program" && find Velmor.INI DATA PDF -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/kept-before"
rm -rf "${HOME:?}/$name"
tar -C "$HOME" -xzf "$work/dist/$name.tar.gz"
"$HOME/$name/install.sh" --user >"$work/upgrade.txt" || fail "install.sh --user over it: $(cat "$work/upgrade.txt")"
grep -q 'upgraded' "$work/upgrade.txt" || fail "install.sh does not say that it upgraded: $(cat "$work/upgrade.txt")"
cmp -s "$HOME/$name/README.txt" "$program/README.txt" || fail "the upgrade did not replace the program's files"
(cd "$program" && find Velmor.INI DATA PDF -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/kept-after"
cmp -s "$work/kept-before" "$work/kept-after" || fail "the upgrade changed Velmor.INI, DATA or PDF"
[ "$(./velmor-settings show | sed -n 's/^port: *//p')" = 0 ] || fail "the upgrade lost the port"
./velmor-client --port "$port" catalog packed >"$work/catalog2.txt" || fail "the server stopped serving during the upgrade"

# A folder of something else is refused, and nothing is written there.
mkdir -p "$work/theirs" && printf 'theirs\n' >"$work/theirs/notes.txt"
if "$HOME/$name/install.sh" --user --folder "$work/theirs" >/dev/null 2>"$work/theirs.txt"; then
  fail "install.sh installed into a folder of something else"
fi
[ "$(ls -A "$work/theirs")" = notes.txt ] || fail "the refused install wrote into the folder"

kill "$server"
wait "$server" || true
server=
echo "linux_tarball_test: ok ($name, port $port, binder $first_binder with $pages pages; exposure: user unit $rating, system unit $ratings_system)"
