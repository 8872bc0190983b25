#!/bin/sh
# Installs velmor-manager from this unpacked folder, or upgrades an earlier
# installation in place, with the systemd unit of the chosen kind:
#
#   ./install.sh --system   for a dedicated account (run as root): the
#                           programs into /opt/velmor-manager, owned by the
#                           account velmor-manager (created when missing),
#                           the unit into /etc/systemd/system
#   ./install.sh --user     for yourself: the programs into ~/velmor-manager,
#                           the unit into ~/.config/systemd/user
#
# Options: --folder DIR (another program folder), --account NAME (--system:
# another account), --unit-dir DIR (put the unit there instead).
#
# An upgrade replaces the program files and the unit only: Velmor.INI, DATA,
# PDF and config (the account's library registration and password key)
# stay. Each program file is put in place by a rename, so a server that runs
# keeps the file it started from until it restarts; a running service is
# then restarted. A folder that holds files of something else is refused.
set -eu

usage() {
  echo "usage: ./install.sh --system|--user [--folder DIR] [--account NAME] [--unit-dir DIR]" >&2
  exit 2
}
fail() { echo "install.sh: $*" >&2; exit 1; }

kind= folder= account=velmor-manager unit_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --system | --user) kind=${1#--} ;;
    --folder) [ $# -ge 2 ] || usage; folder=$2; shift ;;
    --account) [ $# -ge 2 ] || usage; account=$2; shift ;;
    --unit-dir) [ $# -ge 2 ] || usage; unit_dir=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ -n "$kind" ] || usage
source=$(cd "$(dirname "$0")" && pwd)

case $kind in
  system)
    [ "$(id -u)" -eq 0 ] || fail "--system installs for an account of its own: run it as root"
    folder=${folder:-/opt/velmor-manager}
    unit_dir=${unit_dir:-/etc/systemd/system}
    unit=velmor-manager-system.service ;;
  user)
    folder=${folder:-$HOME/velmor-manager}
    unit_dir=${unit_dir:-${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user}
    unit=velmor-manager.service ;;
esac
case $folder in /*) ;; *) fail "the folder must be an absolute path: $folder" ;; esac
folder=${folder%/}
case $folder in *[!A-Za-z0-9._/-]*) fail "a unit cannot name this folder as it is: use letters, digits and ._-/ only" ;; esac

programs="velmor-manager velmor-settings velmor-client"
files="libpdftool.so README.txt install.sh velmor-manager.service velmor-manager-system.service"
for file in $programs $files; do
  [ -f "$source/$file" ] || fail "$source/$file is missing: run install.sh from the unpacked release"
done

# What may already be in the folder: an earlier installation and what the
# server and its user keep there.
if [ -d "$folder" ] && [ "$folder" != "$source" ]; then
  for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case ${entry##*/} in
      velmor-manager | velmor-settings | velmor-client | libpdftool.so | README.txt | install.sh | \
        velmor-manager.service | velmor-manager-system.service | Velmor.INI | DATA | PDF | config) ;;
      *) fail "$folder holds ${entry##*/}, which is not velmor-manager's: choose another folder with --folder" ;;
    esac
  done
fi

if [ "$kind" = system ] && ! id -u "$account" >/dev/null 2>&1; then
  useradd --system --user-group --home-dir "$folder" --no-create-home --shell /usr/sbin/nologin "$account"
  echo "install.sh: created the account $account"
fi

upgrade=no
[ -f "$folder/velmor-manager" ] && upgrade=yes
mkdir -p "$folder"
if [ "$folder" != "$source" ]; then
  for file in $programs $files; do
    case $file in velmor-* | install.sh) mode=755 ;; *) mode=644 ;; esac
    case $file in *.service | README.txt) mode=644 ;; esac
    cp "$source/$file" "$folder/.$file.new"
    chmod "$mode" "$folder/.$file.new"
    mv -f "$folder/.$file.new" "$folder/$file"
  done
fi
# The account's own configuration (the library's registration, the key
# that protects the password) in the folder it owns.
if [ "$kind" = system ]; then
  mkdir -p "$folder/config"
  chmod 700 "$folder/config"
fi

# The unit, with the folder and the account that it names made this
# installation's.
mkdir -p "$unit_dir"
case $kind in
  system)
    sed -e "s|/opt/velmor-manager|$folder|g" -e "s|^User=velmor-manager\$|User=$account|" \
        -e "s|^Group=velmor-manager\$|Group=$(id -gn "$account")|" \
        "$source/$unit" >"$unit_dir/.velmor-manager.service.new"
    # The account owns its folder, and nobody else may look inside.
    chown -R "$account:$(id -gn "$account")" "$folder"
    chmod 750 "$folder" ;;
  user)
    # The unit names the usual folder by %h; another one by its path.
    if [ "$folder" = "${HOME%/}/velmor-manager" ]; then
      cp "$source/$unit" "$unit_dir/.velmor-manager.service.new"
    else
      sed -e "s|%h/velmor-manager|$folder|g" "$source/$unit" >"$unit_dir/.velmor-manager.service.new"
    fi ;;
esac
chmod 644 "$unit_dir/.velmor-manager.service.new"
mv -f "$unit_dir/.velmor-manager.service.new" "$unit_dir/velmor-manager.service"

# The service manager, when one runs: read the unit again and restart the
# service if it runs, so that it runs the new program.
if [ "$kind" = system ]; then systemctl="systemctl"; else systemctl="systemctl --user"; fi
if { [ "$kind" = system ] && [ -d /run/systemd/system ]; } ||
   { [ "$kind" = user ] && systemctl --user show-environment >/dev/null 2>&1; }; then
  $systemctl daemon-reload
  if $systemctl is-active --quiet velmor-manager; then
    $systemctl restart velmor-manager
    echo "install.sh: restarted the running service"
  fi
else
  echo "install.sh: no systemd service manager runs here: the unit is in place for the next start"
fi

if [ "$upgrade" = yes ]; then
  echo "install.sh: upgraded $folder (Velmor.INI, DATA and PDF kept)"
else
  echo "install.sh: installed into $folder, the unit into $unit_dir/velmor-manager.service"
  if [ "$kind" = system ]; then
    echo "next: the settings as the account (see README.txt), then: systemctl enable --now velmor-manager"
  else
    echo "next: the settings (cd $folder && ./velmor-settings ...), then: systemctl --user enable --now velmor-manager"
  fi
fi
