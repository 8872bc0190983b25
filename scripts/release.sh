#!/usr/bin/env bash
# Builds VelmorManager.exe and pdftool.dll for 64-bit and 32-bit Windows and
# packs each pair with the Japanese read-me into a zip and a per-user
# installer (NSIS):
#   build/release/VelmorManager-<version>-win64.zip
#   build/release/VelmorManager-<version>-win64-setup.exe
#   build/release/VelmorManager-<version>-win32.zip
#   build/release/VelmorManager-<version>-win32-setup.exe
# and the Linux server with its tools, its systemd units and install script into
#   build/release/velmor-manager-<version>-linux-x86_64.tar.gz
# and, beside them, build/release/SHA256SUMS: the checksum of each of these
# files of the version that is there (sha256sum -c SHA256SUMS checks them).
# Every program comes from its preset's own tree (win64, win32, native),
# optimized as the tests run it (RelWithDebInfo, -O2) and stripped when it
# is packed: the files shipped are the very ones the tests ran, and a tree
# that scripts/test-all.sh has built is not built again. The Windows files
# are linked statically: nothing but Windows' own DLLs is needed, which
# scripts/stage-windows.sh checks before packing.
#
# Usage: scripts/release.sh [win64] [win32] [linux]   (default: all three)
# scripts/test-installer.sh makes the 64-bit files alone this way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/release

parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=(win64 win32 linux)
for part in "${parts[@]}"; do
  case $part in
    win64 | win32 | linux) ;;
    *) echo "usage: scripts/release.sh [win64] [win32] [linux]" >&2; exit 2 ;;
  esac
done
wanted() { [[ " ${parts[*]} " == *" $1 "* ]]; }

command -v zip >/dev/null || { echo "release: zip is missing (scripts/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$out"

for arch in win64 win32; do
  wanted "$arch" || continue
  case $arch in
    win64) triplet=x86_64-w64-mingw32 ;;
    win32) triplet=i686-w64-mingw32 ;;
  esac
  tree=$root/build/$arch
  echo "==> $arch: configure and build" >&2
  cmake --preset "$arch" -Wno-dev >/dev/null
  cmake --build --preset "$arch" --target VelmorManager pdftool VelmorUninstall

  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$tree/CMakeCache.txt")
  staging=$out/$arch/stage
  stage=$staging/VelmorManager
  bash "$root/scripts/stage-windows.sh" "$triplet" "$tree/bin" "$stage"

  zip_file=$out/VelmorManager-$version-$arch.zip
  rm -f "$zip_file"
  (cd "$staging" && zip -q -X -r "$zip_file" VelmorManager)
  echo "release: $zip_file" >&2
  unzip -l "$zip_file" >&2

  installer=$out/VelmorManager-$version-$arch-setup.exe
  bash "$root/scripts/make-installer.sh" "$arch" "$stage" "$version" "$installer"
  echo "release: $installer" >&2
done

if wanted linux; then
  echo "==> linux: configure and build" >&2
  # The native preset's tree, as for Windows above (GCC 12's -O3 would also
  # give false -Wrestrict alarms in std::u16string). The tarball strips the
  # debugging information.
  tree=$root/build/native
  cmake --preset native -Wno-dev >/dev/null
  cmake --build --preset native --target velmor-manager pdftool velmor-settings velmor-client
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$tree/CMakeCache.txt")
  tarball=$out/velmor-manager-$version-linux-x86_64.tar.gz
  bash "$root/scripts/make-linux-tarball.sh" "$tree/bin" "$version" "$tarball"
  echo "release: $tarball" >&2
  tar -tzvf "$tarball" >&2
fi

# The checksums of every artifact of this version in the folder, those of
# an earlier run of one part included, and a check that they hold.
version=$(sed -n 's/^project(VelmorManager .*VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
(
  cd "$out"
  artifacts=()
  for file in "VelmorManager-$version"-win{64,32}.zip "VelmorManager-$version"-win{64,32}-setup.exe \
              "velmor-manager-$version-linux-x86_64.tar.gz"; do
    [ ! -f "$file" ] || artifacts+=("$file")
  done
  [ "${#artifacts[@]}" -gt 0 ] || { echo "release: no artifact of $version to sum" >&2; exit 1; }
  sha256sum "${artifacts[@]}" >SHA256SUMS.new
  mv SHA256SUMS.new SHA256SUMS
  sha256sum --quiet -c SHA256SUMS
)
echo "release: $out/SHA256SUMS" >&2
cat "$out/SHA256SUMS" >&2
