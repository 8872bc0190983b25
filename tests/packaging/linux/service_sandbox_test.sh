#!/usr/bin/env bash
# velmor-manager under the restrictions of its system unit, without systemd
# (none runs as a service manager here): bubblewrap keeps the whole file
# system read-only but the program's folder, gives it a private /tmp, /dev
# and runtime folder, runs it as an unprivileged user in namespaces of its
# own with no capability and no way to gain privileges, and a seccomp filter
# lets it make sockets of the unit's RestrictAddressFamilies= only. A client
# then walks it: the password, the catalog, a binder.
# Usage: service_sandbox_test.sh BIN_FOLDER ADDRESS_FAMILY_FILTER
set -euo pipefail
bin=$(cd "$1" && pwd) filter_tool=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
unit=$root/packaging/linux/velmor-manager-system.service

fail() { echo "service_sandbox_test: FAILED: $*" >&2; exit 1; }
command -v bwrap >/dev/null || fail "bwrap is missing (scripts/setup.sh installs bubblewrap)"

work=$(mktemp -d)
sandbox=
cleanup() {
  if [ -n "$sandbox" ] && kill -0 "$sandbox" 2>/dev/null; then kill "$sandbox"; wait "$sandbox" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The service's folder as install.sh --system lays it out: the programs, its
# settings, and config/ with the library's registration and the password key.
service=$work/velmor-manager
mkdir -p "$service/config"
chmod 700 "$service/config"
for file in velmor-manager velmor-settings libpdftool.so; do cp "$bin/$file" "$service/"; done
export XDG_CONFIG_HOME=$service/config
"$bin/velmor-sample-library" --out "$work/library" --edition personal --binders 2 --register >"$work/library.txt"
mapfile -t roots < <(sed -n 's/^root folder [0-9]*: *//p' "$work/library.txt")
[ "${#roots[@]}" -gt 0 ] || fail "the sample library has no root folder"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$service" && ./velmor-settings set-link-folders "${roots[@]:0:3}" >/dev/null &&
  ./velmor-settings set-port "$port" >/dev/null && printf 'sandboxed\n' | ./velmor-settings set-password >/dev/null)

# The address families of the unit, as the filter names them.
families=()
for family in $(sed -n 's/^RestrictAddressFamilies=//p' "$unit"); do
  case $family in
    AF_INET) families+=(inet) ;; AF_INET6) families+=(inet6) ;;
    AF_UNIX) families+=(unix) ;; AF_NETLINK) families+=(netlink) ;;
    *) fail "the unit names an address family the test does not know: $family" ;;
  esac
done
[ "${#families[@]}" -gt 0 ] || fail "the unit restricts no address family"
"$filter_tool" "${families[@]}" >"$work/filter.bpf"

# run_sandboxed COMMAND...: COMMAND as the unit runs the server. The library
# lies under /tmp, which the private /tmp would hide: it comes back read-only.
run_sandboxed() {
  bwrap --ro-bind / / --tmpfs /tmp --ro-bind "$work/library" "$work/library" --bind "$service" "$service" \
    --dev /dev --proc /proc \
    --tmpfs /run --dir /run/velmor-manager --chmod 0700 /run/velmor-manager \
    --unshare-all --share-net --unshare-user --uid 1000 --gid 1000 --cap-drop ALL \
    --new-session --die-with-parent --clearenv \
    --setenv PATH /usr/bin:/bin --setenv XDG_CONFIG_HOME "$service/config" \
    --setenv XDG_RUNTIME_DIR /run/velmor-manager --chdir "$service" \
    --seccomp 10 "$@" 10<"$work/filter.bpf"
}

# The restrictions hold: nothing but the folder (and the private /tmp and
# runtime folder) can be written, a family
# outside the unit's is refused, no privilege can be had.
run_sandboxed /bin/sh -c 'touch /etc/velmor-test' 2>/dev/null && fail "the sandbox may write /etc"
run_sandboxed /bin/sh -c "touch '$(dirname "$bin")/velmor-test'" 2>/dev/null && fail "the sandbox may write the build tree"
[ ! -e "$(dirname "$bin")/velmor-test" ] || fail "the sandbox wrote the build tree"
run_sandboxed /bin/sh -c "touch '$service/inside'" || fail "the sandbox may not write its folder"
rm -f "$service/inside"
run_sandboxed python3 -c 'import socket; socket.socket(socket.AF_UNIX)' 2>/dev/null &&
  fail "the sandbox may make a local (AF_UNIX) socket"
run_sandboxed python3 -c 'import socket; socket.socket(socket.AF_INET)' || fail "the sandbox may not make an Internet socket"

exec 3>"$work/info.json"
run_sandboxed --info-fd 3 ./velmor-manager >"$work/history.txt" 2>"$work/errors.txt" &
sandbox=$!
exec 3>&-
for _ in $(seq 300); do
  grep -q "listening on 0.0.0.0:$port" "$work/errors.txt" && break
  kill -0 "$sandbox" 2>/dev/null || fail "the server ended: $(cat "$work/errors.txt")"
  sleep 0.1
done
grep -q "listening on 0.0.0.0:$port\$" "$work/errors.txt" || fail "not listening on $port: $(cat "$work/errors.txt")"
server=$(sed -n 's/.*"child-pid": *\([0-9]*\).*/\1/p' "$work/info.json")
[ -n "$server" ] || fail "bubblewrap named no child: $(cat "$work/info.json")"
status=$(cat "/proc/$server/status")
grep -qx 'NoNewPrivs:[[:space:]]*1' <<<"$status" || fail "the server may gain privileges"
grep -qx 'Seccomp:[[:space:]]*2' <<<"$status" || fail "the server runs without its filter"
grep -qx 'CapEff:[[:space:]]*0000000000000000' <<<"$status" || fail "the server holds capabilities"

answer=$(printf 'sandboxed\n' | "$bin/velmor-client" --port "$port" auth 2>&1) || fail "auth: $answer"
[ "$answer" = "the server answers; the password matches" ] || fail "auth: $answer"
"$bin/velmor-client" --port "$port" catalog sandbox >"$work/catalog.txt" 2>&1 || fail "catalog: $(cat "$work/catalog.txt")"
binder=$(sed -n 's/^ *#\([0-9]*\) .*/\1/p' "$work/catalog.txt" | head -1)
[ -n "$binder" ] || fail "the catalog lists no binder: $(cat "$work/catalog.txt")"
[ -f "$service/DATA/sandbox" ] || fail "no catalog file in the service's folder"
"$bin/velmor-client" --port "$port" download "$binder" sandbox -o "$work/binder.pdf" >/dev/null 2>&1 || fail "download"
cmp -s "$work/binder.pdf" "$service/PDF/sandbox/temp.pdf" || fail "the download differs from the server's temp.pdf"
pages=$(qpdf --show-npages "$work/binder.pdf") || fail "the download is no PDF"
[ "$pages" -gt 0 ] || fail "the download has no page"

kill "$sandbox"
wait "$sandbox" || true
sandbox=
echo "service_sandbox_test: ok (families ${families[*]}, port $port, binder $binder with $pages pages)"
