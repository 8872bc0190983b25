#!/usr/bin/env bash
# Packs the Linux server, its PDF tool library, the settings tool, the client,
# the systemd units (user and system), the install script and the read-me into
#   velmor-manager-<version>-linux-x86_64.tar.gz
# with one top folder of the same name (without .tar.gz).
# Usage: make-linux-tarball.sh BIN_FOLDER VERSION OUTPUT.tar.gz
# Used by scripts/release.sh and by the tarball's test.
set -euo pipefail
bin=$1 version=$2 output=$3
root=$(cd "$(dirname "$0")/.." && pwd)
name=velmor-manager-$version-linux-x86_64

for file in velmor-manager libpdftool.so velmor-settings velmor-client; do
  [ -f "$bin/$file" ] || { echo "make-linux-tarball: $bin/$file is missing" >&2; exit 1; }
done
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/$name"
for file in velmor-manager velmor-settings velmor-client; do
  install -m 755 "$bin/$file" "$work/$name/$file"
done
install -m 644 "$bin/libpdftool.so" "$work/$name/libpdftool.so"
strip --strip-unneeded "$work/$name"/velmor-* "$work/$name/libpdftool.so"
install -m 644 "$root/packaging/linux/velmor-manager.service" "$root/packaging/linux/velmor-manager-system.service" \
  "$root/packaging/linux/README.txt" "$work/$name/"
install -m 755 "$root/packaging/linux/install.sh" "$work/$name/install.sh"

# The same bytes for the same files: no owner or order of this machine, and
# the time of the last commit rather than of the build.
stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner "--mtime=@$stamp" -czf "$output" "$name"
