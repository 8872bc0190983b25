#!/usr/bin/env bash
# Stages the Windows program folder as it is shipped, in the zip and by the
# installer: VelmorManager.exe and pdftool.dll stripped, the Japanese read-me
# in UTF-8 with a byte-order mark and CRLF, as Notepad reads it best.
# Both files must be linked statically: nothing but Windows' own DLLs may be
# needed, which is checked here.
# The uninstaller's plug-in, VelmorUninstall.dll, is staged beside the
# program folder, in STAGE_FOLDER/../installer-plugins: the installer packs
# it into the uninstaller, not into the program's folder (nor the zip).
# Usage: stage-windows.sh TRIPLET BIN_FOLDER STAGE_FOLDER
set -euo pipefail
triplet=$1 bin=$2 stage=$3
root=$(cd "$(dirname "$0")/.." && pwd)

# Windows' own DLLs, present on every supported version (compared in upper case).
system_dlls='^(KERNEL32|USER32|GDI32|ADVAPI32|SHELL32|OLE32|OLEAUT32|COMCTL32|COMDLG32|WS2_32|CRYPT32'
system_dlls+='|SHLWAPI|MSVCRT|BCRYPT|IPHLPAPI|VERSION|WINMM|NTDLL)\.DLL$'

check_imports() {  # check_imports FILE
  local file=$1 bad
  bad=$("$triplet-objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]' |
        grep -Ev "$system_dlls" || true)
  if [ -n "$bad" ]; then
    echo "stage-windows: $(basename "$file") imports DLLs that Windows does not bring: $bad" >&2
    return 1
  fi
}

for file in VelmorManager.exe pdftool.dll VelmorUninstall.dll; do
  if [ ! -f "$bin/$file" ]; then
    echo "stage-windows: $file was not built in $bin (is src/${file%.*} complete?)" >&2
    exit 1
  fi
done

rm -rf "$stage"
mkdir -p "$stage"
for file in VelmorManager.exe pdftool.dll; do
  "$triplet-strip" -o "$stage/$file" "$bin/$file"
  check_imports "$stage/$file"
done
plugins=$(dirname "$stage")/installer-plugins
rm -rf "$plugins"
mkdir -p "$plugins"
"$triplet-strip" -o "$plugins/VelmorUninstall.dll" "$bin/VelmorUninstall.dll"
check_imports "$plugins/VelmorUninstall.dll"
{
  printf '\xEF\xBB\xBF'
  sed 's/$/\r/' "$root/packaging/README-ja.txt"
} >"$stage/README-ja.txt"
