#!/bin/sh
# Installs velmor-manager from this unpacked folder, or upgrades an earlier
# installation in place, with the systemd unit of the chosen kind:
#
#   ./install.sh --system   for a dedicated account (run as root): the
#                           programs into /opt/velmor-manager, owned by root
#                           and read-only to the account velmor-manager
#                           (created when missing); the service's state
#                           (Velmor.INI, DATA, PDF, config) in its own
#                           /var/lib/velmor-manager; the unit into
#                           /etc/systemd/system
#   ./install.sh --user     for yourself: the programs into ~/velmor-manager,
#                           the unit into ~/.config/systemd/user
#
# Options: --folder DIR (another program folder), --account NAME (--system:
# another account; an existing one must be a system account unless
# --account-exists is given as well), --unit-dir DIR (put the unit there
# instead), --root DIR (--system: lay everything out under DIR as if it were
# /, for an image or a test: the unit names the paths without DIR, and no
# service manager is told).
#
# An upgrade replaces the program files and the unit only: Velmor.INI, DATA,
# PDF and config (the account's library registration and password key)
# stay. Each program file is put in place by a rename, so a server that runs
# keeps the file it started from until it restarts; a running service is
# then restarted. A folder that holds files of something else is refused.
# An earlier --system installation, which kept the state beside the
# programs in a folder of the account's, has its state moved into the state
# folder by the account itself and gets a new program folder of root's.
#
# Root never writes where the account can write, and never writes, changes
# modes or owners through a link: new programs are staged in a folder of
# root's own beside the program folder and put in place by renames, which
# replace a name rather than follow it, and whatever has to happen inside
# the account's state folder is done as the account, so that the kernel
# gives it no more than the account could do by itself.
set -eu
umask 022
# A staging folder that was not put in place is removed on the way out: it
# is root's own (or, for --user, the user's), never the account's.
stage=
trap '[ -z "$stage" ] || rm -rf "$stage"' EXIT

usage() {
  echo "usage: ./install.sh --system|--user [--folder DIR] [--account NAME [--account-exists]] [--unit-dir DIR] [--root DIR]" >&2
  exit 2
}
fail() { echo "install.sh: $*" >&2; exit 1; }

kind= folder= account=velmor-manager account_exists=no unit_dir= root=
while [ $# -gt 0 ]; do
  case $1 in
    --system | --user) kind=${1#--} ;;
    --folder) [ $# -ge 2 ] || usage; folder=$2; shift ;;
    --account) [ $# -ge 2 ] || usage; account=$2; shift ;;
    --account-exists) account_exists=yes ;;
    --unit-dir) [ $# -ge 2 ] || usage; unit_dir=$2; shift ;;
    --root) [ $# -ge 2 ] || usage; root=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ -n "$kind" ] || usage
source=$(cd "$(dirname "$0")" && pwd -P)

# A path that a unit can name: absolute, and without what systemd cannot
# take in an executable's path (quotes, backslashes, control characters).
# Blanks, "%", "$", "@" and any other letter are written as systemd asks.
check_unit_path() {
  case $1 in /*) ;; *) fail "$2 must be an absolute path: $1" ;; esac
  case $1 in *[[:cntrl:]]* | *\"* | *\'* | *\\*)
    fail "systemd cannot name $2 in a unit (a quote, a backslash or a control character in it): $1" ;;
  esac
  case $1/ in */./* | */../*) fail "$2 must not hold . or .. as a folder name: $1" ;; esac
}

case $kind in
  system)
    [ "$(id -u)" -eq 0 ] || fail "--system installs for an account of its own: run it as root"
    folder=${folder:-/opt/velmor-manager}
    unit_dir=${unit_dir:-/etc/systemd/system}
    unit=velmor-manager-system.service ;;
  user)
    [ -z "$root" ] || usage
    folder=${folder:-$HOME/velmor-manager}
    unit_dir=${unit_dir:-${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user}
    unit=velmor-manager.service ;;
esac
# The user unit names the usual folder by %h, whatever the home folder's name.
if [ "$kind" = system ] || [ "$folder" != "$HOME/velmor-manager" ]; then
  check_unit_path "$folder" "the folder"
fi
folder=$(printf '%s\n' "$folder" | tr -s /)
folder=${folder%/}
[ -n "$folder" ] || fail "the folder must not be /"
if [ -n "$root" ]; then
  case $root in /*) ;; *) fail "--root must be an absolute path: $root" ;; esac
  root=${root%/}
fi
state=/var/lib/velmor-manager

programs="velmor-manager velmor-settings velmor-client"
files="libpdftool.so README.txt install.sh velmor-manager.service velmor-manager-system.service"
for file in $programs $files; do
  [ -f "$source/$file" ] && [ ! -L "$source/$file" ] ||
    fail "$source/$file is missing: run install.sh from the unpacked release"
done
file_mode() {
  case $1 in *.service | README.txt | libpdftool.so) echo 644 ;; *) echo 755 ;; esac
}

# What may already be in the program folder: an earlier installation and
# what the server and its user kept there (and, with "earlier", the
# ".NAME.new" copies that an earlier install.sh may have left).
check_program_folder() {
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case ${entry##*/} in
      velmor-manager | velmor-settings | velmor-client | libpdftool.so | README.txt | install.sh | \
        velmor-manager.service | velmor-manager-system.service | Velmor.INI | DATA | PDF | config) continue ;;
      .*.new) [ "${2:-}" = earlier ] && continue ;;
    esac
    fail "$1 holds ${entry##*/}, which is not velmor-manager's: choose another folder with --folder"
  done
}

# --- The escapes of unit files --------------------------------------------
# A path in a setting that takes one path (WorkingDirectory=): "%" doubled,
# as specifiers are expanded there.
unit_plain() { printf '%s' "$1" | sed 's/%/%%/g'; }
# A path as one word (ExecStart=, ReadWritePaths=): quoted when it holds
# more than letters, digits and ./_-@+, which keeps blanks inside the word,
# and "%" doubled; "$" stays as it is (systemd takes the executable's path
# literally, and check_unit_path refused the characters that would need a
# backslash).
unit_word() {
  case $1 in
    *[!A-Za-z0-9./_@+-]*) printf '"%s"' "$(unit_plain "$1")" ;;
    *) printf '%s' "$1" ;;
  esac
}
# A file: URL (Documentation=): everything but unreserved characters and
# "/" percent-encoded, each "%" then doubled for the specifiers.
unit_url() {
  printf '%s' "$1" | od -An -v -tx1 | tr -s ' \n' '\n\n' | while read -r byte; do
    [ -n "$byte" ] || continue
    case $byte in
      2[d-f] | 3[0-9] | 4[1-9a-f] | 5[0-9a] | 5f | 6[1-9a-f] | 7[0-9a] | 7e)
        printf "\\$(printf %o "0x$byte")" ;;
      *) printf '%%%%%s' "$(printf %s "$byte" | tr a-f A-F)" ;;
    esac
  done
}

# write_unit TEMPLATE FOLDER OUT: the unit with its program folder, as
# escaped lines in place of the template's own.
write_unit() {
  UNIT_DOC="Documentation=file://$(unit_url "$2/README.txt")" \
  UNIT_EXEC="ExecStart=$(unit_word "$2/velmor-manager")" \
  UNIT_WD="WorkingDirectory=$(unit_plain "$2")" \
  UNIT_RW="ReadWritePaths=$(unit_word "$2") %t" \
  UNIT_USER="User=$account" UNIT_GROUP="Group=${group:-}" UNIT_KIND=$kind \
    awk '
      /^Documentation=/ { print ENVIRON["UNIT_DOC"]; next }
      /^ExecStart=/ { print ENVIRON["UNIT_EXEC"]; next }
      /^WorkingDirectory=/ && ENVIRON["UNIT_KIND"] == "user" { print ENVIRON["UNIT_WD"]; next }
      /^ReadWritePaths=/ && ENVIRON["UNIT_KIND"] == "user" { print ENVIRON["UNIT_RW"]; next }
      /^User=/ && ENVIRON["UNIT_KIND"] == "system" { print ENVIRON["UNIT_USER"]; next }
      /^Group=/ && ENVIRON["UNIT_KIND"] == "system" { print ENVIRON["UNIT_GROUP"]; next }
      { print }
    ' "$1" >"$3"
}

# --- Folders that only root can write -------------------------------------
# Whether DIR (which exists) is root's and writable by nobody else, and so
# is every folder above it, but for sticky ones such as /tmp, where nobody
# may rename or remove another's entries: then nothing that root makes
# below DIR can be swapped by the account.
root_only_path() {
  dir=$(cd "$1" && pwd -P) || return 1
  sticky_ok=no
  while :; do
    set -- $(stat -c '%u %a' "$dir")
    [ "$1" = 0 ] || return 1
    perm=$(printf '%04d' "$2")
    case $sticky_ok$perm in
      yes[1357]???) ;;
      *) case ${perm#?} in ?[2367]? | ??[2367]) return 1 ;; esac ;;
    esac
    [ "$dir" = / ] && return 0
    dir=$(dirname "$dir") sticky_ok=yes
  done
}
# make_root_folder DIR: DIR and its missing parents, made by root below the
# nearest folder that exists, which must be root's alone.
make_root_folder() {
  existing=$1
  while [ ! -d "$existing" ]; do existing=$(dirname "$existing"); done
  root_only_path "$existing" ||
    fail "$existing, or a folder above it, may be written by others than root: choose another place"
  mkdir -p "$1"
  root_only_path "$1" || fail "$1 may be written by others than root"
}

# stage_programs DIR: every program file in DIR (a fresh folder of root's),
# with its mode, owned by root.
stage_programs() {
  for file in $programs $files; do
    install -m "$(file_mode "$file")" -o 0 -g 0 "$source/$file" "$1/$file"
  done
}

# --- The account -----------------------------------------------------------
# as_account COMMAND...: COMMAND with the account's own rights only (from
# /, which it may enter wherever root was started).
as_account() { (cd / && setpriv --reuid="$uid" --regid="$gid" --init-groups --no-new-privs -- "$@"); }

system_account() {
  case $account in
    root) fail "the service must not run as root: choose a dedicated account" ;;
    '' | -* | *[!a-z0-9_.-]*) fail "not an account name: $account" ;;
  esac
  if ! id -u "$account" >/dev/null 2>&1; then
    useradd --system --user-group --home-dir "$state" --no-create-home --shell /usr/sbin/nologin "$account"
    echo "install.sh: created the account $account"
  else
    [ "$(id -u "$account")" -ne 0 ] || fail "$account has uid 0: the service must not run as root"
    sys_min=$(sed -n 's/^[[:space:]]*SYS_UID_MIN[[:space:]]\{1,\}\([0-9]\{1,\}\).*/\1/p' /etc/login.defs 2>/dev/null | tail -1)
    sys_max=$(sed -n 's/^[[:space:]]*SYS_UID_MAX[[:space:]]\{1,\}\([0-9]\{1,\}\).*/\1/p' /etc/login.defs 2>/dev/null | tail -1)
    sys_min=${sys_min:-100} sys_max=${sys_max:-999}
    if [ "$account_exists" = no ] && { [ "$(id -u "$account")" -lt "$sys_min" ] || [ "$(id -u "$account")" -gt "$sys_max" ]; }; then
      fail "$account is not a system account (uid $(id -u "$account"), not $sys_min to $sys_max): a person's account would give the service its files; give --account-exists to use it all the same"
    fi
  fi
  uid=$(id -u "$account") gid=$(id -g "$account") group=$(id -gn "$account")
}

# --- The state folder ------------------------------------------------------
# The account's own folder. A new one is made whole (with config/) while
# only root can reach it and then renamed into place; an existing one is
# never written by root.
make_state_folder() {
  parent=$(dirname "$1")
  make_root_folder "$parent"
  [ ! -L "$1" ] || fail "$1 is a link: the state folder must be a folder"
  if [ ! -e "$1" ]; then
    new=$(mktemp -d "$parent/.velmor-manager.XXXXXX")
    mkdir -m 700 "$new/config"
    chown -h "$uid:$gid" "$new/config"
    chmod 750 "$new"
    chown -h "$uid:$gid" "$new"
    mv -T "$new" "$1"
  fi
  [ -d "$1" ] && [ ! -L "$1" ] || fail "$1 is no folder"
  [ "$(stat -c %u "$1")" = "$uid" ] || fail "$1 belongs to another account than $account"
  # Whatever the account made of its own config/ is its own affair.
  as_account sh -c '[ -e "$1/config" ] || [ -L "$1/config" ] || mkdir -m 700 "$1/config"' sh "$1"
}

# migrate_state OLD STATE: what an earlier installation kept beside its
# programs, moved by the account into its state folder; what the state
# folder has already stays, and so does the earlier copy then. Prints the
# names left behind.
migrate_state() {
  as_account sh -c '
    for name in Velmor.INI DATA PDF config; do
      [ -e "$1/$name" ] || [ -L "$1/$name" ] || continue
      if [ -e "$2/$name" ] || [ -L "$2/$name" ]; then
        [ "$name" = config ] && [ -z "$(ls -A "$2/config")" ] && rmdir "$2/config" && mv -T "$1/$name" "$2/$name" && continue
        echo "$name"
      else
        mv -T "$1/$name" "$2/$name"
      fi
    done' sh "$1" "$2"
}

# --- System ----------------------------------------------------------------
install_system() {
  system_account
  program=$root$folder
  state_path=$root$state
  units=$root$unit_dir
  parent=$(dirname "$program")
  make_root_folder "$parent"
  [ ! -L "$program" ] || fail "$program is a link: the program folder must be a folder"
  [ ! -e "$program" ] || [ -d "$program" ] || fail "$program is no folder"
  [ "$program" != "$source" ] || fail "unpack the release elsewhere: it cannot install over itself"

  upgrade=no earlier=no
  if [ -d "$program" ]; then
    # A folder that root alone can write is this layout's; one of the
    # account's is an earlier installation's.
    if ! root_only_path "$program"; then
      [ "$(stat -c %u "$program")" = "$uid" ] ||
        fail "$program may be written by others than root, and is not $account's earlier installation"
      earlier=yes
      check_program_folder "$program" earlier
    else
      check_program_folder "$program"
    fi
    if [ -e "$program/velmor-manager" ] || [ -L "$program/velmor-manager" ]; then upgrade=yes; fi
  fi

  stage=$(mktemp -d "$parent/.velmor-manager.XXXXXX")
  stage_programs "$stage"
  if [ ! -d "$program" ]; then
    chmod 755 "$stage"
    mv -T "$stage" "$program"
    stage=
  elif [ "$earlier" = no ]; then
    for file in $programs $files; do
      [ ! -L "$program/$file" ] || fail "$program/$file is a link"
      [ ! -e "$program/$file" ] || [ -f "$program/$file" ] || fail "$program/$file is no file"
      mv -T "$stage/$file" "$program/$file"
    done
    rmdir "$stage"
    stage=
  else
    stop_for_migration
    # The account's folder goes aside, where the account can still reach
    # what it owns but root's folder around it cannot be swapped; the new
    # program folder, root's, takes its name.
    aside=$(mktemp -d "$parent/.velmor-manager.earlier.XXXXXX")
    chmod 711 "$aside"
    mv -T "$program" "$aside/folder"
    chmod 755 "$stage"
    mv -T "$stage" "$program"
    stage=
  fi
  # What is in place now: root's own files, no link among them.
  for file in $programs $files; do
    [ -f "$program/$file" ] && [ ! -L "$program/$file" ] && [ "$(stat -c %u "$program/$file")" = 0 ] ||
      fail "$program/$file is not the file put in place"
  done

  make_state_folder "$state_path"
  if [ "$earlier" = yes ]; then
    left=$(migrate_state "$aside/folder" "$state_path")
    if [ -z "$left" ]; then
      # The earlier programs are the account's files: it removes them, and
      # root removes only the emptied folders (rmdir follows no link).
      if as_account find "$aside/folder" -mindepth 1 -delete && rmdir "$aside/folder" "$aside"; then
        echo "install.sh: moved Velmor.INI, DATA, PDF and config into $state_path"
      else
        echo "install.sh: moved the state into $state_path; the earlier programs are left in $aside" >&2
      fi
    else
      echo "install.sh: $state_path already has $(echo $left): the earlier ones are left in $aside/folder" >&2
    fi
  fi

  make_root_folder "$units"
  unit_file=$(mktemp "$units/.velmor-manager.service.XXXXXX")
  write_unit "$source/$unit" "$folder" "$unit_file"
  chmod 644 "$unit_file"
  mv -T "$unit_file" "$units/velmor-manager.service"

  if [ -z "$root" ] && [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    if [ "${stopped:-no}" = yes ] || systemctl is-active --quiet velmor-manager; then
      systemctl restart velmor-manager
      echo "install.sh: restarted the service"
    fi
  elif [ -z "$root" ]; then
    echo "install.sh: no systemd service manager runs here: the unit is in place for the next start"
  fi

  if [ "$upgrade" = yes ]; then
    echo "install.sh: upgraded $program (Velmor.INI, DATA and PDF kept in $state_path)"
  else
    echo "install.sh: installed into $program, the state folder is $state_path, the unit $units/velmor-manager.service"
    echo "next: the settings as the account (see README.txt), then: systemctl enable --now velmor-manager"
  fi
}

# An earlier server writes beside its programs: it must not write there
# while its state moves.
stop_for_migration() {
  stopped=no
  if [ -z "$root" ] && [ -d /run/systemd/system ] && systemctl is-active --quiet velmor-manager; then
    systemctl stop velmor-manager
    stopped=yes
  fi
}

# --- User ------------------------------------------------------------------
# Everything is the user's own: the programs are staged in the folder and
# renamed into place.
install_user() {
  program=$folder
  units=$unit_dir
  upgrade=no
  [ ! -L "$program" ] || fail "$program is a link: the program folder must be a folder"
  if [ -d "$program" ] && [ "$program" != "$source" ]; then
    check_program_folder "$program"
    [ -e "$program/velmor-manager" ] && upgrade=yes
  fi
  mkdir -p "$program"
  if [ "$program" != "$source" ]; then
    stage=$(mktemp -d "$program/.install.XXXXXX")
    for file in $programs $files; do
      install -m "$(file_mode "$file")" "$source/$file" "$stage/$file"
    done
    for file in $programs $files; do
      [ ! -L "$program/$file" ] || fail "$program/$file is a link"
      mv -T "$stage/$file" "$program/$file"
    done
    rmdir "$stage"
    stage=
  fi
  mkdir -p "$units"
  unit_file=$(mktemp "$units/.velmor-manager.service.XXXXXX")
  # The unit names the usual folder by %h; another one by its path.
  if [ "$folder" = "$(printf '%s\n' "${HOME%/}" | tr -s /)/velmor-manager" ]; then
    cat "$source/$unit" >"$unit_file"
  else
    write_unit "$source/$unit" "$folder" "$unit_file"
  fi
  chmod 644 "$unit_file"
  mv -T "$unit_file" "$units/velmor-manager.service"

  if systemctl --user show-environment >/dev/null 2>&1; then
    systemctl --user daemon-reload
    if systemctl --user is-active --quiet velmor-manager; then
      systemctl --user restart velmor-manager
      echo "install.sh: restarted the running service"
    fi
  else
    echo "install.sh: no systemd service manager runs here: the unit is in place for the next start"
  fi
  if [ "$upgrade" = yes ]; then
    echo "install.sh: upgraded $program (Velmor.INI, DATA and PDF kept)"
  else
    echo "install.sh: installed into $program, the unit into $units/velmor-manager.service"
    echo "next: the settings (cd $program && ./velmor-settings ...), then: systemctl --user enable --now velmor-manager"
  fi
}

case $kind in
  system) install_system ;;
  user) install_user ;;
esac
