#!/usr/bin/env bash
# velmor-manager under the restrictions of its system unit, without systemd
# (none runs as a service manager here), laid out as install.sh --system
# lays it out: the programs in a folder of root's, read-only; the state in
# a folder of the account's, the only place it may write, named to it by
# $STATE_DIRECTORY and its working folder. As root the test runs it as an
# account of its own (nobody stands for the unit's User=), in a user
# namespace where that account is all there is (PrivateUsers=), with a
# /proc of processes only (ProcSubset=pid, ProtectProc=invisible), a private
# /tmp, /dev and runtime folder, no capability and no way to gain
# privileges, and the unit's seccomp rules as systemd makes them: the
# system-call filter (its allow-list minus what it takes away, EPERM for the
# rest), MemoryDenyWriteExecute=, RestrictAddressFamilies= and
# SystemCallArchitectures=native. A client then walks it: the password, the
# catalog, a binder.
# Usage: service_sandbox_test.sh BIN_FOLDER SERVICE_FILTER C_COMPILER
set -euo pipefail
bin=$(cd "$1" && pwd) filter_tool=$2 cc=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
unit=$root/packaging/linux/velmor-manager-system.service

fail() { echo "service_sandbox_test: FAILED: $*" >&2; exit 1; }
command -v bwrap >/dev/null || fail "bwrap is missing (scripts/setup.sh installs bubblewrap)"

work=$(mktemp -d)
sandbox=
# The server in the background is a subshell running run_sandboxed, whose
# child is unshare, which ignores SIGTERM while its child runs: the server
# itself is stopped (by its path, unique to this run), and bubblewrap,
# unshare and the subshell end after it.
stop_sandbox() {
  [ -n "$sandbox" ] || return 0
  pkill -TERM -f "^$program/velmor-manager" 2>/dev/null || true
  wait "$sandbox" || true
  sandbox=
}
cleanup() {
  stop_sandbox
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# Who the service runs as: as root, an account that owns nothing but the
# state folder; otherwise the user running the test, who mounts the /proc
# of processes only from a user namespace of its own.
namespaces=(unshare --mount --pid --fork --kill-child=SIGTERM)
if [ "$(id -u)" -eq 0 ]; then
  runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  owner=nobody:nogroup ids=()
else
  namespaces=(unshare --user --map-root-user --mount --pid --fork --kill-child=SIGTERM)
  runner=()
  owner= ids=(--uid "$(id -u)" --gid "$(id -g)")
fi

# The programs, root's (or the test user's) and read-only to the service.
program=$work/opt/velmor-manager
mkdir -p "$program"
for file in velmor-manager velmor-settings libpdftool.so; do cp "$bin/$file" "$program/"; done
# The state folder with the settings, the library's registration and the
# password key in config/.
state=$work/state
mkdir -p "$state/config"
chmod 750 "$state" && chmod 700 "$state/config"
export XDG_CONFIG_HOME=$state/config
"$bin/velmor-sample-library" --out "$work/library" --edition personal --binders 2 --register >"$work/library.txt"
chmod -R a+rX "$work/library"
mapfile -t roots < <(sed -n 's/^root folder [0-9]*: *//p' "$work/library.txt")
[ "${#roots[@]}" -gt 0 ] || fail "the sample library has no root folder"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
settings() { "$program/velmor-settings" --profile "$state/Velmor.INI" "$@"; }
settings set-link-folders "${roots[@]:0:3}" >/dev/null
settings set-port "$port" >/dev/null
printf 'sandboxed\n' | settings set-password >/dev/null
[ -z "$owner" ] || chown -R "$owner" "$state"

# --- The unit's seccomp rules -------------------------------------------
# The address families, as the filter names them.
families=()
for family in $(sed -n 's/^RestrictAddressFamilies=//p' "$unit"); do
  case $family in
    AF_INET) families+=(--family inet) ;; AF_INET6) families+=(--family inet6) ;;
    AF_UNIX) families+=(--family unix) ;; AF_NETLINK) families+=(--family netlink) ;;
    *) fail "the unit names an address family the test does not know: $family" ;;
  esac
done
[ "${#families[@]}" -gt 0 ] || fail "the unit restricts no address family"
grep -qx 'MemoryDenyWriteExecute=yes' "$unit" || fail "the unit lets memory be writable and executable"
grep -qx 'SystemCallErrorNumber=EPERM' "$unit" || fail "the unit's refused calls do not fail with EPERM"
grep -qx 'SystemCallArchitectures=native' "$unit" || fail "the unit lets other architectures' calls through"

# The system calls of a group as systemd-analyze lists them here, its
# groups within it expanded.
systemd-analyze syscall-filter --no-pager >"$work/groups.txt" 2>/dev/null || true
expand() {
  awk -v want="$1" '
    /^@/ { group = $1; next }
    /^ *#/ || NF == 0 { next }
    { members[group] = members[group] " " $1 }
    END {
      n = split(want, stack, " ")
      while (n > 0) {
        name = stack[n--]
        if (name in seen) continue
        seen[name] = 1
        if (substr(name, 1, 1) != "@") { print name; continue }
        if (!(name in members)) { print "unknown group " name > "/dev/stderr"; exit 1 }
        m = split(members[name], parts, " ")
        for (i = 1; i <= m; ++i) stack[++n] = parts[i]
      }
    }' "$work/groups.txt" | sort -u
}
# SystemCallFilter= lines: the first an allow-list, "~" ones take away.
allow= deny=
while IFS= read -r value; do
  case $value in
    '~'*) deny+=" ${value#\~}" ;;
    *) allow+=" $value" ;;
  esac
done < <(sed -n 's/^SystemCallFilter=//p' "$unit")
[ -n "$allow" ] || fail "the unit has no system-call allow-list"
expand "$allow" >"$work/allowed-names.txt" || fail "systemd-analyze does not know the unit's groups"
if [ -n "$deny" ]; then
  expand "$deny" >"$work/denied-names.txt" || fail "systemd-analyze does not know the unit's groups"
else
  : >"$work/denied-names.txt"
fi
# Numbers of this machine's calls, from the C library's headers; names of
# other architectures have none and drop out, as systemd drops them.
printf '#include <sys/syscall.h>\n' | "$cc" -E -dM - |
  sed -n 's/^#define __NR_\([a-z0-9_]*\) \([0-9][0-9]*\)$/\1 \2/p' | sort >"$work/numbers.txt"
allowed=()
while read -r call number; do
  allowed+=(--allow "$number")
done < <(comm -23 "$work/allowed-names.txt" "$work/denied-names.txt" | join - "$work/numbers.txt")
[ "${#allowed[@]}" -gt 200 ] || fail "only $(( ${#allowed[@]} / 2 )) system calls resolved: $(head -5 "$work/allowed-names.txt")"
grep -qx setuid "$work/denied-names.txt" || fail "the unit's filter leaves setuid() (@privileged) in"
"$filter_tool" "${families[@]}" --memory-deny-write-execute "${allowed[@]}" >"$work/filter.bpf"

# run_sandboxed COMMAND...: COMMAND as the unit runs the server. The
# programs and the library lie under /tmp, which the private /tmp would
# hide: they come back read-only. The /proc of processes only is mounted by
# root in a PID namespace of the sandbox's own and handed in.
mkdir "$work/proc"
run_sandboxed() {
  "${namespaces[@]}" sh -c \
    'mount -t proc -o subset=pid,hidepid=invisible proc "$1" && shift && exec "$@"' sh "$work/proc" \
    "${runner[@]}" bwrap --ro-bind / / --ro-bind "$work/proc" /proc --tmpfs /tmp \
    --ro-bind "$work/library" "$work/library" --ro-bind "$program" "$program" --bind "$state" "$state" \
    --dev /dev --tmpfs /run --dir /run/velmor-manager --chmod 0700 /run/velmor-manager \
    --unshare-user "${ids[@]}" --unshare-ipc --unshare-uts --unshare-cgroup-try --disable-userns --cap-drop ALL \
    --new-session --die-with-parent --clearenv \
    --setenv PATH /usr/bin:/bin --setenv STATE_DIRECTORY "$state" --setenv XDG_CONFIG_HOME "$state/config" \
    --setenv XDG_RUNTIME_DIR /run/velmor-manager --chdir "$state" \
    --seccomp 10 "$@" 10<"$work/filter.bpf"
}

# The restrictions hold: nothing but the state folder (and the private
# /tmp and runtime folder) can be written, the programs included; a family
# outside the unit's is refused; a call that the filter leaves out fails
# with EPERM; memory cannot be writable and executable at once; /proc shows
# processes only; the user namespace maps the service's account alone; no
# privilege can be had.
run_sandboxed /bin/sh -c 'touch /etc/velmor-test' 2>/dev/null && fail "the sandbox may write /etc"
run_sandboxed /bin/sh -c "touch '$(dirname "$bin")/velmor-test'" 2>/dev/null && fail "the sandbox may write the build tree"
[ ! -e "$(dirname "$bin")/velmor-test" ] || fail "the sandbox wrote the build tree"
run_sandboxed /bin/sh -c "touch '$program/velmor-test'" 2>/dev/null && fail "the sandbox may write its programs"
run_sandboxed /bin/sh -c ": >>'$program/velmor-manager'" 2>/dev/null && fail "the sandbox may change its programs"
run_sandboxed /bin/sh -c "touch '$state/inside'" || fail "the sandbox may not write its state folder"
rm -f "$state/inside"
run_sandboxed python3 -c 'import socket; socket.socket(socket.AF_UNIX)' 2>/dev/null &&
  fail "the sandbox may make a local (AF_UNIX) socket"
run_sandboxed python3 -c 'import socket; socket.socket(socket.AF_INET)' || fail "the sandbox may not make an Internet socket"
answer=$(run_sandboxed python3 -c '
import errno, os
try:
    os.setuid(os.getuid())
    print("allowed")
except OSError as e:
    print(errno.errorcode[e.errno])')
[ "$answer" = EPERM ] || fail "setuid() (taken away from the filter) gives $answer, not EPERM"
answer=$(run_sandboxed python3 -c '
import errno, mmap
try:
    mmap.mmap(-1, 4096, prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
    print("allowed")
except OSError as e:
    print(errno.errorcode[e.errno])')
[ "$answer" = EPERM ] || fail "memory both writable and executable gives $answer, not EPERM"
answer=$(run_sandboxed python3 -c '
import ctypes, errno, mmap
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
page = libc.mmap(None, 4096, mmap.PROT_READ | mmap.PROT_WRITE, mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)
ok = libc.mprotect(ctypes.c_void_p(page), ctypes.c_size_t(4096), mmap.PROT_READ | mmap.PROT_EXEC)
print("allowed" if ok == 0 else errno.errorcode[ctypes.get_errno()])')
[ "$answer" = EPERM ] || fail "making memory executable gives $answer, not EPERM"
listing=$(run_sandboxed /bin/sh -c 'ls /proc' | grep -v '^[0-9]*$' | tr '\n' ' ')
[ "$listing" = "self thread-self " ] || fail "/proc shows more than processes: $listing"
run_sandboxed /bin/sh -c 'cat /proc/self/uid_map' >"$work/uid_map"
[ "$(wc -l <"$work/uid_map")" = 1 ] && [ "$(awk '{ print $3 }' "$work/uid_map")" = 1 ] ||
  fail "the user namespace maps more than the service's account: $(cat "$work/uid_map")"
run_sandboxed /bin/sh -c 'unshare --user true' 2>/dev/null && fail "the sandbox may make namespaces of its own"

run_sandboxed "$program/velmor-manager" >"$work/history.txt" 2>"$work/errors.txt" &
sandbox=$!
for _ in $(seq 300); do
  grep -q "listening on 0.0.0.0:$port" "$work/errors.txt" && break
  kill -0 "$sandbox" 2>/dev/null || fail "the server ended: $(cat "$work/errors.txt")"
  sleep 0.1
done
grep -q "listening on 0.0.0.0:$port\$" "$work/errors.txt" || fail "not listening on $port: $(cat "$work/errors.txt")"
# The server by its executable (bubblewrap would name it in its own PID
# namespace).
server=
for process in /proc/[0-9]*; do
  [ "$(readlink "$process/exe" 2>/dev/null)" = "$program/velmor-manager" ] && server=${process#/proc/}
done
[ -n "$server" ] || fail "no velmor-manager process runs from $program"
status=$(cat "/proc/$server/status")
grep -qx 'NoNewPrivs:[[:space:]]*1' <<<"$status" || fail "the server may gain privileges"
grep -qx 'Seccomp:[[:space:]]*2' <<<"$status" || fail "the server runs without its filter"
grep -qx 'CapEff:[[:space:]]*0000000000000000' <<<"$status" || fail "the server holds capabilities"
[ -z "$owner" ] || [ "$(awk '/^Uid:/ { print $2 }' <<<"$status")" = "$(id -u nobody)" ] || fail "the server does not run as the account"

answer=$(printf 'sandboxed\n' | "$bin/velmor-client" --port "$port" auth 2>&1) || fail "auth: $answer"
[ "$answer" = "the server answers; the password matches" ] || fail "auth: $answer"
"$bin/velmor-client" --port "$port" catalog sandbox >"$work/catalog.txt" 2>&1 || fail "catalog: $(cat "$work/catalog.txt")"
binder=$(sed -n 's/^ *#\([0-9]*\) .*/\1/p' "$work/catalog.txt" | head -1)
[ -n "$binder" ] || fail "the catalog lists no binder: $(cat "$work/catalog.txt")"
[ -f "$state/DATA/sandbox" ] || fail "no catalog file in the state folder"
"$bin/velmor-client" --port "$port" download "$binder" sandbox -o "$work/binder.pdf" >/dev/null 2>&1 || fail "download"
cmp -s "$work/binder.pdf" "$state/PDF/sandbox/temp.pdf" || fail "the download differs from the server's temp.pdf"
pages=$(qpdf --show-npages "$work/binder.pdf") || fail "the download is no PDF"
[ "$pages" -gt 0 ] || fail "the download has no page"
[ ! -e "$program/DATA" ] && [ ! -e "$program/PDF" ] || fail "the server wrote beside its programs"

stop_sandbox
pgrep -f "^$program/velmor-manager" >/dev/null && fail "the server outlived its sandbox"
echo "service_sandbox_test: ok (${families[*]}, $(( ${#allowed[@]} / 2 )) system calls allowed, port $port, binder $binder with $pages pages)"
