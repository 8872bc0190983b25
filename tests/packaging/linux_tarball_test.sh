#!/usr/bin/env bash
# The Linux release tarball as a user gets it: packed from a build's programs,
# unpacked, installed with its install.sh as the read-me says, set up with
# the packed velmor-settings, and the packed server walked by the packed
# client through one catalog and one download over loopback; then upgraded
# in place by install.sh while the server runs, keeping the settings (none
# of them the default) and data. As root, the system service as well: the
# programs root's, the state in the account's own folder, and an upgrade
# that a compromised account cannot turn against root (see system_part).
# No systemd needed: both units are checked by systemd-analyze, which must
# find nothing wrong with them and rate the system unit's exposure at most
# 2.0 and the user unit's at most 2.0 as well.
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
  system_cleanup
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

# --- The system service ----------------------------------------------------
# install.sh --system as root puts it in place, in a root folder of the
# test's own (--root), for an account that the test makes (useradd --system)
# and removes. Then the upgrade attack: as the account, nothing that an
# upgrade writes in may be writable, and links planted at every name the
# account can reach change nothing outside the installation at the next
# upgrade. An installation of the earlier layout (all of it the account's)
# is upgraded: its state moves into the state folder, its programs become
# root's. Both units are checked by systemd-analyze, as installed there.
account= person=
system_cleanup() {
  [ -z "$account" ] || userdel "$account" 2>/dev/null || true
  [ -z "$person" ] || userdel "$person" 2>/dev/null || true
}
# as_account COMMAND...: COMMAND with the account's rights alone.
as_account() { (cd / && setpriv --reuid="$account" --regid="$account" --clear-groups -- "$@"); }
# snapshot DIR...: every entry below the folders: kind, owner, mode, size,
# content and link target, so that any change shows.
snapshot() {
  find "$@" -printf '%p %y %u:%g %m %s %l\n' | sort
  find "$@" -type f -print0 | sort -z | xargs -0 -r sha256sum
}
# verify_system_unit ROOT: systemd-analyze verify of the unit as installed
# under ROOT, which sees /usr (the commands the unit names, systemd's own
# units) through a bind mount of its own mount namespace.
verify_system_unit() {
  mkdir -p "$1/usr"
  ln -sfn usr/bin "$1/bin"
  ln -sfn usr/lib "$1/lib"
  unshare --mount sh -c 'mount --bind /usr "$1/usr" && systemd-analyze verify --man=no --root="$1" /etc/systemd/system/velmor-manager.service' \
    sh "$1" 2>&1
}

system_part() {
  local program state system_unit sysroot syslib sysport sysroots runtime answer sysbinder earlier odd left verify
  local rating_system file folder refused bad
  if [ "$(id -u)" -ne 0 ]; then
    echo "linux_tarball_test: SKIPPED the system service's part: it needs root (install.sh --system, an account of its own)"
    return 0
  fi
  account=velmor-t$$
  if ! useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$account"; then
    account=
    echo "linux_tarball_test: SKIPPED the system service's part: useradd --system cannot make an account here"
    return 0
  fi
  sysroot=$work/sysroot
  # The account must reach the test's folders on the way to its own.
  chmod 755 "$work"
  mkdir -m 755 "$sysroot" "$sysroot/victim"
  printf 'root only\n' >"$sysroot/victim/secret" && chmod 600 "$sysroot/victim/secret"
  mkdir -m 755 "$sysroot/victim/folder"
  printf 'inside\n' >"$sysroot/victim/folder/file"

  # Who may not be the account: root, and a person's account (unless told).
  for refused in root person; do
    if [ "$refused" = person ]; then
      person=velmor-p$$
      useradd --no-create-home --shell /usr/sbin/nologin -K UID_MIN=20000 -K UID_MAX=29999 "$person"
      refused=$person
    fi
    if "$HOME/$name/install.sh" --system --root "$sysroot/refused" --account "$refused" >/dev/null 2>"$work/refused.txt"; then
      fail "install.sh --system accepted the account $refused"
    fi
    [ ! -e "$sysroot/refused" ] || fail "install.sh wrote for the refused account $refused"
  done

  "$HOME/$name/install.sh" --system --root "$sysroot" --account "$account" >"$work/install-system.txt" 2>&1 ||
    fail "install.sh --system: $(cat "$work/install-system.txt")"
  program=$sysroot/opt/velmor-manager state=$sysroot/var/lib/velmor-manager
  system_unit=$sysroot/etc/systemd/system/velmor-manager.service
  grep -qx "ExecStart=/opt/velmor-manager/velmor-manager" "$system_unit" || fail "the system unit does not start /opt/velmor-manager/velmor-manager"
  grep -qx "User=$account" "$system_unit" || fail "the system unit does not run as the account"
  grep -qx "StateDirectory=velmor-manager" "$system_unit" || fail "the system unit names no state folder"
  grep -q '^ReadWritePaths=' "$system_unit" && fail "the system unit lets the service write more than its state folder"
  verify=$(verify_system_unit "$sysroot") || fail "systemd-analyze rejects the system unit: $verify"
  [ -z "$verify" ] || fail "systemd-analyze finds fault with the system unit: $verify"
  for file in "$HOME/$name/velmor-manager-system.service" "$system_unit"; do
    rating_system=$(cd "$(dirname "$file")" && exposure "$(basename "$file")")
    [ -n "$rating_system" ] || fail "systemd-analyze gave $file no rating"
    awk -v r="$rating_system" 'BEGIN { exit !(r <= 2.0) }' || fail "the exposure of $file is $rating_system, above 2.0"
    ratings_system+="${ratings_system:+, }$rating_system"
  done

  # The programs are root's; the state folder is the account's, and nobody
  # else may look inside.
  for file in velmor-manager velmor-settings velmor-client libpdftool.so README.txt install.sh \
    velmor-manager.service velmor-manager-system.service; do
    [ "$(stat -c %U "$program/$file")" = root ] || fail "$file is not root's"
    ! as_account sh -c ': >>"$1"' sh "$program/$file" 2>/dev/null || fail "the account may write $file"
  done
  # Every folder that an upgrade writes in.
  for folder in "$program" "$sysroot/opt" "$sysroot/var/lib" "$sysroot/etc/systemd/system"; do
    ! as_account sh -c ': >"$1/.planted"' sh "$folder" 2>/dev/null || fail "the account may write in $folder"
    ! as_account ln -s "$sysroot/victim/secret" "$folder/.velmor-manager.new" 2>/dev/null ||
      fail "the account may plant a link in $folder"
  done
  ! as_account sh -c ': >>"$1"' sh "$system_unit" 2>/dev/null || fail "the account may write the unit"
  [ "$(stat -c '%U %a' "$state")" = "$account 750" ] && [ "$(stat -c '%U %a' "$state/config")" = "$account 700" ] ||
    fail "the state folder is $(stat -c '%U %a' "$state"), its config $(stat -c '%U %a' "$state/config")"

  # The read-me's settings steps, as the account (sudo -u in the read-me),
  # with settings that differ from every default.
  syslib=$sysroot/srv/library
  XDG_CONFIG_HOME=$work/sysregistry "$bin/velmor-sample-library" --out "$syslib" --edition personal --binders 2 \
    --register >"$work/syslibrary.txt"
  chmod -R a+rX "$sysroot/srv"
  mapfile -t sysroots < <(sed -n 's/^root folder [0-9]*: *//p' "$work/syslibrary.txt")
  as_account sh -c 'mkdir -p "$1" && cat >"$1/registry.ini"' sh "$state/config/VelmorManager" \
    <"$work/sysregistry/VelmorManager/registry.ini"
  sysport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  settings() { as_account env XDG_CONFIG_HOME="$state/config" "$program/velmor-settings" --profile "$state/Velmor.INI" "$@"; }
  settings set-link-folders "${sysroots[@]:0:3}" >/dev/null
  settings set-port "$sysport" >/dev/null
  printf 'system-pw\n' | settings set-password >/dev/null
  settings show >"$work/system-settings-before.txt"

  # The server as the unit starts it: from the state folder, told it by
  # $STATE_DIRECTORY; what it writes lands there, never beside the programs.
  runtime=$(mktemp -d) && chown "$account:" "$runtime"
  (cd "$state" && exec setpriv --reuid="$account" --regid="$account" --clear-groups -- env \
    STATE_DIRECTORY="$state" XDG_CONFIG_HOME="$state/config" XDG_RUNTIME_DIR="$runtime" \
    "$program/velmor-manager") >"$work/system-history.txt" 2>"$work/system-errors.txt" &
  server=$!
  for _ in $(seq 300); do
    grep -q "listening on 0.0.0.0:$sysport\$" "$work/system-errors.txt" && break
    kill -0 "$server" 2>/dev/null || fail "the system server ended: $(cat "$work/system-errors.txt")"
    sleep 0.1
  done
  grep -q "listening on 0.0.0.0:$sysport\$" "$work/system-errors.txt" || fail "the system server does not listen: $(cat "$work/system-errors.txt")"
  answer=$(printf 'system-pw\n' | "$bin/velmor-client" --port "$sysport" auth 2>&1) || fail "auth: $answer"
  [ "$answer" = "the server answers; the password matches" ] || fail "auth of the system server: $answer"
  "$bin/velmor-client" --port "$sysport" catalog system >"$work/syscatalog.txt" || fail "catalog: $(cat "$work/syscatalog.txt")"
  sysbinder=$(sed -n 's/^ *#\([0-9]*\) .*/\1/p' "$work/syscatalog.txt" | head -1)
  [ -n "$sysbinder" ] || fail "the system server's catalog lists no binder"
  "$bin/velmor-client" --port "$sysport" download "$sysbinder" system -o "$work/sysbinder.pdf" >/dev/null 2>&1 ||
    fail "download from the system server"
  [ -f "$state/DATA/system" ] || fail "the catalog file is not in the state folder's DATA"
  cmp -s "$work/sysbinder.pdf" "$state/PDF/system/temp.pdf" || fail "the download differs from the state folder's temp.pdf"
  [ ! -e "$program/DATA" ] && [ ! -e "$program/PDF" ] || fail "the server wrote beside its programs"
  kill "$server"; wait "$server" || true; server=

  # The attack: the account plants links at every name that it can reach,
  # the state folder's own and the names an installer might stage there,
  # pointing at root's files; the earlier entries wait aside.
  snapshot "$sysroot/victim" >"$work/victim-before"
  as_account sh -c '
    cd "$1" && mkdir aside && mv Velmor.INI DATA PDF config aside/
    for name in Velmor.INI DATA PDF; do ln -s "$2/secret" "$name"; done
    ln -s "$2/folder" config
    for file in velmor-manager velmor-settings velmor-client libpdftool.so README.txt install.sh \
      velmor-manager.service velmor-manager-system.service; do
      ln -s "$2/secret" ".$file.new"; ln -s "$2/folder" "$file"
    done
    ln -s "$2/folder" .install.XXXXXX' sh "$state" "$sysroot/victim"
  snapshot "$state" >"$work/state-before"
  printf 'an older read-me\n' >"$program/README.txt"
  "$HOME/$name/install.sh" --system --root "$sysroot" --account "$account" >"$work/upgrade-system.txt" 2>&1 ||
    fail "install.sh --system over the planted links: $(cat "$work/upgrade-system.txt")"
  snapshot "$sysroot/victim" >"$work/victim-after"
  cmp -s "$work/victim-before" "$work/victim-after" ||
    fail "the upgrade changed files outside the installation: $(diff "$work/victim-before" "$work/victim-after")"
  snapshot "$state" >"$work/state-after"
  cmp -s "$work/state-before" "$work/state-after" ||
    fail "root changed the account's state folder: $(diff "$work/state-before" "$work/state-after")"
  cmp -s "$HOME/$name/README.txt" "$program/README.txt" || fail "the upgrade did not replace the program files"
  left=$(find "$sysroot/opt" "$sysroot/etc" -name '.velmor-manager*'; find "$sysroot/var/lib" -maxdepth 1 -name '.velmor-manager*')
  [ -z "$left" ] || fail "the upgrade left its staging behind: $left"
  as_account sh -c 'cd "$1" && rm Velmor.INI DATA PDF config && mv aside/* . && rmdir aside' sh "$state"
  settings show >"$work/system-settings-after.txt"
  cmp -s "$work/system-settings-before.txt" "$work/system-settings-after.txt" ||
    fail "the upgrade changed the settings: $(diff "$work/system-settings-before.txt" "$work/system-settings-after.txt")"

  # An installation of the earlier layout: one folder, the account's, with
  # the programs, the settings and the data, and a link that the account
  # planted where the earlier installer staged its copies.
  earlier=$sysroot/earlier
  mkdir -m 755 "$earlier" && mkdir -p "$earlier/opt"
  cp -a "$program" "$earlier/opt/velmor-manager"
  cp -a "$state/Velmor.INI" "$state/DATA" "$state/PDF" "$state/config" "$earlier/opt/velmor-manager/"
  chown -R "$account:$account" "$earlier/opt/velmor-manager"
  chmod 750 "$earlier/opt/velmor-manager"
  as_account ln -s "$sysroot/victim/secret" "$earlier/opt/velmor-manager/.velmor-manager.new"
  (cd "$earlier/opt/velmor-manager" && find Velmor.INI DATA PDF config -type f -print0 | sort -z | xargs -0 sha256sum) \
    >"$work/earlier-before"
  "$HOME/$name/install.sh" --system --root "$earlier" --account "$account" >"$work/migrate.txt" 2>&1 ||
    fail "install.sh --system over the earlier layout: $(cat "$work/migrate.txt")"
  (cd "$earlier/var/lib/velmor-manager" && find Velmor.INI DATA PDF config -type f -print0 | sort -z | xargs -0 sha256sum) \
    >"$work/earlier-after"
  cmp -s "$work/earlier-before" "$work/earlier-after" || fail "the state did not move whole: $(cat "$work/migrate.txt")"
  [ "$(find "$earlier/opt" ! -user root | head -1)" = "" ] || fail "the earlier layout's programs are still the account's"
  [ "$(ls -A "$earlier/opt")" = velmor-manager ] || fail "the migration left $(ls -A "$earlier/opt") in /opt"
  snapshot "$sysroot/victim" >"$work/victim-after"
  cmp -s "$work/victim-before" "$work/victim-after" || fail "the migration changed files outside the installation"

  # Any folder that a unit can name is taken, escaped as systemd asks: the
  # unit must name the very programs (systemd-analyze finds them).
  odd=$sysroot/odd
  mkdir -m 755 "$odd"
  "$HOME/$name/install.sh" --system --root "$odd" --account "$account" \
    --folder '/srv/jane@corp.example/100% $HOME; ヴェルモア' >"$work/odd.txt" 2>&1 ||
    fail "install.sh refuses a folder that a unit can name: $(cat "$work/odd.txt")"
  verify=$(verify_system_unit "$odd") || fail "systemd-analyze rejects the unit of an odd folder: $verify"
  [ -z "$verify" ] || fail "systemd-analyze finds fault with the unit of an odd folder: $verify"
  for bad in 'relative/folder' "/srv/new"$'\n'"line"; do
    if "$HOME/$name/install.sh" --system --root "$odd" --account "$account" --folder "$bad" >/dev/null 2>&1; then
      fail "install.sh accepted a folder that a unit cannot name: $bad"
    fi
  done
}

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
system_part
library=$work/library
"$bin/velmor-sample-library" --out "$library" --edition personal --binders 2 --register >"$work/library.txt"
mapfile -t roots < <(sed -n 's/^root folder [0-9]*: *//p' "$work/library.txt")
[ "${#roots[@]}" -gt 0 ] || fail "the sample library has no root folder"

cd "$program"
# Settings that differ from every default, so that an upgrade that lost
# them shows.
./velmor-settings set-link-folders "${roots[@]:0:3}" >/dev/null
chosen=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
./velmor-settings set-port "$chosen" >/dev/null
printf 'pw\n' | ./velmor-settings set-password >/dev/null
./velmor-settings show >"$work/settings-before.txt"
grep -q "^port: *$chosen\$" "$work/settings-before.txt" && grep -q '^password: *set (protected)' "$work/settings-before.txt" &&
  grep -q "^link folder 1: ${roots[0]}\$" "$work/settings-before.txt" || fail "the settings did not take: $(cat "$work/settings-before.txt")"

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
[ "$port" = "$chosen" ] || fail "the server listens on $port, not on the port set, $chosen"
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
./velmor-settings show >"$work/settings-after.txt"
cmp -s "$work/settings-before.txt" "$work/settings-after.txt" ||
  fail "the upgrade changed the settings: $(diff "$work/settings-before.txt" "$work/settings-after.txt")"
./velmor-client --port "$port" catalog packed >"$work/catalog2.txt" || fail "the server stopped serving during the upgrade"

# Any folder that a unit can name: the user unit names it as systemd asks
# (systemd-analyze finds the very program that it names).
odd_user=$work/'jane@corp.example/100% $HOME; ヴェルモア'
"$HOME/$name/install.sh" --user --folder "$odd_user" --unit-dir "$work/odd-user-units" >"$work/odd-user.txt" ||
  fail "install.sh --user refuses a folder that a unit can name: $(cat "$work/odd-user.txt")"
verify=$(systemd-analyze verify --user --man=no "$work/odd-user-units/velmor-manager.service" 2>&1) ||
  fail "systemd-analyze rejects the user unit of an odd folder: $verify"
[ -z "$verify" ] || fail "systemd-analyze finds fault with the user unit of an odd folder: $verify"
[ -x "$odd_user/velmor-manager" ] || fail "install.sh --user put no program into $odd_user"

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
