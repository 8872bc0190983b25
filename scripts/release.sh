#!/usr/bin/env bash
# Builds VelmorManager.exe and pdftool.dll for 64-bit and 32-bit Windows and
# packs each pair with the Japanese read-me into a zip and a per-user
# installer (NSIS):
#   build/release/VelmorManager-<version>-win64.zip
#   build/release/VelmorManager-<version>-win64-setup.exe
#   build/release/VelmorManager-<version>-win32.zip
#   build/release/VelmorManager-<version>-win32-setup.exe
# and the Linux server with its tools and a systemd user unit into
#   build/release/velmor-manager-<version>-linux-x86_64.tar.gz
# Release builds in build/release/<arch>/, apart from the development trees.
# The Windows files are linked statically: nothing but Windows' own DLLs is
# needed, which scripts/stage-windows.sh checks before packing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/release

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

  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$tree/CMakeCache.txt")
  stage=$tree/stage/VelmorManager
  bash "$root/scripts/stage-windows.sh" "$triplet" "$tree/bin" "$stage"

  zip_file=$out/VelmorManager-$version-$arch.zip
  rm -f "$zip_file"
  (cd "$tree/stage" && zip -q -X -r "$zip_file" VelmorManager)
  echo "release: $zip_file" >&2
  unzip -l "$zip_file" >&2

  installer=$out/VelmorManager-$version-$arch-setup.exe
  bash "$root/scripts/make-installer.sh" "$arch" "$stage" "$version" "$installer"
  echo "release: $installer" >&2
done

echo "==> linux: configure and build" >&2
tree=$out/linux
# The optimisation of the native preset, which the tests run (-O2; GCC 12's
# -O3 also gives false -Wrestrict alarms in std::u16string); the tarball
# strips the debugging information.
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_WERROR=ON -DVELMOR_TESTS=OFF -Wno-dev >/dev/null
cmake --build "$tree" --target velmor-manager pdftool velmor-settings velmor-client
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$tree/CMakeCache.txt")
tarball=$out/velmor-manager-$version-linux-x86_64.tar.gz
bash "$root/scripts/make-linux-tarball.sh" "$tree/bin" "$version" "$tarball"
echo "release: $tarball" >&2
tar -tzvf "$tarball" >&2
