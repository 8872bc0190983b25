#!/usr/bin/env bash
# Start at log-on on Linux as a desktop session does it: velmor-settings run
# in a folder with blanks and shell characters in its name sets the port,
# the password and the link folders and turns "autostart on"; the XDG entry
# that it writes is then started by gio's launcher (GLib's reading of Exec=,
# its quoting and Path=) from the home folder, which holds settings of its
# own. The server it starts must serve with the settings of the entry's
# folder: their port, password and link folders.
# Usage: autostart_entry_test.sh BIN_FOLDER
set -euo pipefail
bin=$(cd "$1" && pwd)

fail() { echo "autostart_entry_test: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill "$server"; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Settings in the home folder, where a session starts what it starts: the
# server must not take these.
printf '[Network]\nPortNO=1\n' >"$HOME/Velmor.INI"

# No "%" in it: the entry would double it as the XDG desktop-entry rules ask,
# but GLib looks for the program under the doubled name before it would
# expand it. Such a folder is refused (below).
program=$work/'My Programs $HOME `x` "q" '"'a' back\\slash"
mkdir -p "$program"
for file in velmor-manager velmor-settings libpdftool.so; do cp "$bin/$file" "$program/"; done

"$bin/velmor-sample-library" --out "$work/library" --edition personal --binders 1 --register >"$work/library.txt"
mapfile -t roots < <(sed -n 's/^root folder [0-9]*: *//p' "$work/library.txt")
[ "${#roots[@]}" -gt 0 ] || fail "the sample library has no root folder"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cd "$program"
./velmor-settings set-link-folders "${roots[@]:0:3}" >/dev/null
./velmor-settings set-port "$port" >/dev/null
printf 'logon-pw\n' | ./velmor-settings set-password >/dev/null
[ "$(./velmor-settings autostart on)" = "at log-on: on" ] || fail "autostart on does not say on"
entry=$XDG_CONFIG_HOME/autostart/VelmorManager.desktop
[ -f "$entry" ] || fail "no entry at $entry"

# As a session starts it: from the home folder, output to the session's log.
cd "$HOME"
gio launch "$entry" >"$work/out.txt" 2>"$work/errors.txt" || fail "gio cannot launch the entry: $(cat "$work/errors.txt")"
# gio hands the program on and ends; the server is found by its executable.
for _ in $(seq 300); do
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/exe" 2>/dev/null)" = "$program/velmor-manager" ] && server=${process#/proc/}
  done
  [ -n "$server" ] && grep -q "listening on 0.0.0.0:$port" "$work/errors.txt" && break
  sleep 0.1
done
[ -n "$server" ] || fail "the entry started no velmor-manager from $program: $(cat "$work/errors.txt")"
grep -q "listening on 0.0.0.0:$port\$" "$work/errors.txt" || fail "not listening on $port: $(cat "$work/errors.txt")"
grep -qF "settings from $program/Velmor.INI" "$work/errors.txt" || fail "settings from elsewhere: $(cat "$work/errors.txt")"

# The password and the link folders: authentication and a catalog with binders.
answer=$(printf 'logon-pw\n' | "$bin/velmor-client" --port "$port" auth 2>&1) || fail "auth: $answer"
[ "$answer" = "the server answers; the password matches" ] || fail "auth: $answer"
"$bin/velmor-client" --port "$port" catalog logon >"$work/catalog.txt" 2>&1 || fail "catalog: $(cat "$work/catalog.txt")"
grep -q '^ *#[0-9]* ' "$work/catalog.txt" || fail "the catalog lists no binder: $(cat "$work/catalog.txt")"
[ -f "$program/DATA/logon" ] || fail "no catalog file beside the started server"

kill "$server"
server=

# A folder with "%" in its name: GLib's launcher would never start the
# program there, so "autostart on" says so, fails, and writes no entry.
percent=$work/'100% sure'
mkdir -p "$percent"
for file in velmor-manager velmor-settings libpdftool.so; do cp "$bin/$file" "$percent/"; done
export XDG_CONFIG_HOME=$work/percent-config
cd "$percent"
if ./velmor-settings autostart on >"$work/percent.txt" 2>"$work/percent-errors.txt"; then
  fail "autostart on in a folder with % succeeded: $(cat "$work/percent.txt")"
fi
grep -qF '%' "$work/percent-errors.txt" || fail "the refusal does not name the %: $(cat "$work/percent-errors.txt")"
[ ! -e "$XDG_CONFIG_HOME/autostart/VelmorManager.desktop" ] || fail "a refused autostart wrote an entry"
[ "$(./velmor-settings autostart status)" = "at log-on: off" ] || fail "a refused autostart reads on"

echo "autostart_entry_test: ok (port $port, from $HOME, settings of $program)"
