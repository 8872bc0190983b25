#!/usr/bin/env bash
# Builds VelmorManager.exe and pdftool.dll for 64-bit and 32-bit Windows and
# packs each pair with the Japanese read-me into
#   build/release/VelmorManager-<version>-win64.zip
#   build/release/VelmorManager-<version>-win32.zip
# Release builds in build/release/<arch>/, apart from the development trees.
# Both files are linked statically: nothing but Windows' own DLLs is needed,
# which is checked before packing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/release

# Windows' own DLLs, present on every supported version (compared in upper case).
system_dlls='^(KERNEL32|USER32|GDI32|ADVAPI32|SHELL32|OLE32|OLEAUT32|COMCTL32|COMDLG32|WS2_32|CRYPT32'
system_dlls+='|SHLWAPI|MSVCRT|BCRYPT|IPHLPAPI|VERSION|WINMM)\.DLL$'

check_imports() {  # check_imports OBJDUMP FILE
  local objdump=$1 file=$2 bad
  bad=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]' |
        grep -Ev "$system_dlls" || true)
  if [ -n "$bad" ]; then
    echo "release: $(basename "$file") imports DLLs that Windows does not bring: $bad" >&2
    return 1
  fi
}

readme_for_windows() {  # the read-me in UTF-8 with a byte-order mark and CRLF, as Notepad reads it best
  printf '\xEF\xBB\xBF'
  sed 's/$/\r/' "$root/packaging/README-ja.txt"
}

command -v zip >/dev/null || { echo "release: zip is missing (scripts/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$out"

for arch in win64 win32; do
  case $arch in
    win64) triplet=x86_64-w64-mingw32 toolchain=cmake/mingw-x86_64.cmake ;;
    win32) triplet=i686-w64-mingw32 toolchain=cmake/mingw-i686.cmake ;;
  esac
  tree=$out/$arch
  echo "==> $arch: configure and build" >&2
  cmake -S "$root" -B "$tree" -G Ninja --toolchain "$root/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DVELMOR_WERROR=ON -DVELMOR_TESTS=OFF -Wno-dev >/dev/null
  cmake --build "$tree" --target VelmorManager pdftool

  for file in VelmorManager.exe pdftool.dll; do
    if [ ! -f "$tree/bin/$file" ]; then
      echo "release: $arch: $file was not built (is src/${file%.*} complete?)" >&2
      exit 1
    fi
  done

  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$tree/CMakeCache.txt")
  stage=$tree/stage/VelmorManager
  rm -rf "$tree/stage"
  mkdir -p "$stage"
  for file in VelmorManager.exe pdftool.dll; do
    "$triplet-strip" -o "$stage/$file" "$tree/bin/$file"
    check_imports "$triplet-objdump" "$stage/$file"
  done
  readme_for_windows >"$stage/README-ja.txt"

  zip_file=$out/VelmorManager-$version-$arch.zip
  rm -f "$zip_file"
  (cd "$tree/stage" && zip -q -X -r "$zip_file" VelmorManager)
  echo "release: $zip_file" >&2
  unzip -l "$zip_file" >&2
done
