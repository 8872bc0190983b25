#!/usr/bin/env bash
# Builds the Windows installer of one architecture from a staged program
# folder (VelmorManager.exe, pdftool.dll, README-ja.txt) and the
# uninstaller's plug-in (VelmorUninstall.dll, of the same architecture) with
# NSIS. PLUGIN_FOLDER defaults to where scripts/stage-windows.sh puts it,
# STAGE_FOLDER/../installer-plugins.
# Usage: make-installer.sh win64|win32 STAGE_FOLDER VERSION OUTPUT.exe [PLUGIN_FOLDER]
# Used by scripts/release.sh and by the installer test (scripts/test-installer.sh).
set -euo pipefail
arch=$1 stage=$2 version=$3 output=$4
plugins=${5:-$(dirname "$2")/installer-plugins}
root=$(cd "$(dirname "$0")/.." && pwd)

command -v makensis >/dev/null || { echo "make-installer: makensis is missing (scripts/setup.sh installs nsis)" >&2; exit 1; }
for file in VelmorManager.exe pdftool.dll README-ja.txt; do
  [ -f "$stage/$file" ] || { echo "make-installer: $stage/$file is missing" >&2; exit 1; }
done
[ -f "$plugins/VelmorUninstall.dll" ] || { echo "make-installer: $plugins/VelmorUninstall.dll is missing" >&2; exit 1; }
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
stage=$(cd "$stage" && pwd)
plugins=$(cd "$plugins" && pwd)

# The script is UTF-8 (its Japanese texts); -INPUTCHARSET says so whatever the
# locale. -V2: warnings and errors only; -WX: a warning is an error.
makensis -V2 -WX -INPUTCHARSET UTF8 \
  "-DARCH=$arch" "-DVERSION=$version" "-DSTAGE=$stage" "-DPLUGINS=$plugins" \
  "-DICON=$root/resources/VelmorManager.ico" "-DOUTFILE=$output" \
  "$root/packaging/windows/VelmorManager.nsi"
