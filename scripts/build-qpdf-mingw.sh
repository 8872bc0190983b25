#!/usr/bin/env bash
# Builds qpdf (with libjpeg-turbo, and zlib from libz-mingw-w64-dev) as static
# libraries for one mingw-w64 target, from Debian's source packages, and keeps
# the result in a cache outside the clone so that every later build and CI run
# reuses it:
#
#   ${VELMOR_DEPS_CACHE:-~/.cache/velmor-deps}/<triplet>-<qpdf's Debian version>
#
# The Debian version (with its revision) is the key: a security update of the
# source package makes a new build.
#
# Usage: build-qpdf-mingw.sh [--print-prefix] TRIPLET
#        (TRIPLET: x86_64-w64-mingw32 or i686-w64-mingw32)
# Prints the prefix on stdout; everything else goes to stderr. Does nothing but
# print when the cache is already complete; with --print-prefix it only prints
# where the cache is (complete when it holds the file .complete). Needs deb-src
# enabled (setup.sh does that). Compiles on every core unless VELMOR_DEPS_JOBS
# says how many jobs (on a machine shared with other builds, say).
set -euo pipefail

print_only=0
if [ "${1:-}" = --print-prefix ]; then print_only=1; shift; fi
triplet=${1:?usage: build-qpdf-mingw.sh [--print-prefix] x86_64-w64-mingw32|i686-w64-mingw32}
case "$triplet" in
  x86_64-w64-mingw32) processor=x86_64 ;;
  i686-w64-mingw32) processor=i686 ;;
  *) echo "build-qpdf-mingw: unknown triplet $triplet" >&2; exit 2 ;;
esac
jobs=${VELMOR_DEPS_JOBS:-$(nproc)}

# The newest qpdf source that apt knows: the same release as the native libqpdf-dev.
version=$(apt-cache showsrc qpdf 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1)
if [ -z "$version" ]; then
  echo "build-qpdf-mingw: apt knows no qpdf source package; run scripts/setup.sh (it enables deb-src)" >&2
  exit 1
fi
version=${version#*:}

cache=${VELMOR_DEPS_CACHE:-$HOME/.cache/velmor-deps}
prefix=$cache/$triplet-$version
if [ "$print_only" -eq 1 ] || [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# Two configures at once (CI, two presets) must not both build into one prefix.
exec 9>"$cache/.$triplet.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# A prefix without the mark is what a build cut short left: start again.
rm -rf "$prefix"
work=$(mktemp -d "$cache/.work-$triplet-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "build-qpdf-mingw: building qpdf $version for $triplet in $work (a few minutes)" >&2

cd "$work"
apt-get source qpdf libjpeg-turbo >&2
qpdf_src=$(find . -maxdepth 1 -type d -name 'qpdf-*' | head -n 1)
jpeg_src=$(find . -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
if [ -z "$qpdf_src" ] || [ -z "$jpeg_src" ]; then
  echo "build-qpdf-mingw: the source packages could not be unpacked" >&2
  exit 1
fi

# Only the mingw sysroot and the prefix being built may be searched: the host's
# /usr/include and /usr/lib would otherwise leak into a Windows build.
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
export PKG_CONFIG_LIBDIR=/usr/$triplet/lib/pkgconfig:$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=

if [ ! -f "/usr/$triplet/lib/libz.a" ]; then
  echo "build-qpdf-mingw: /usr/$triplet/lib/libz.a is missing; install libz-mingw-w64-dev" >&2
  exit 1
fi

cmake -S "$jpeg_src" -B build-jpeg -G Ninja --toolchain "$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >&2
cmake --build build-jpeg -j "$jobs" --target jpeg-static >&2
# Only the library and its headers: the command-line tools are not needed.
install -d "$prefix/lib" "$prefix/include" "$prefix/lib/pkgconfig"
install -m 0644 build-jpeg/libjpeg.a "$prefix/lib/"
install -m 0644 "$jpeg_src"/jpeglib.h "$jpeg_src"/jmorecfg.h "$jpeg_src"/jerror.h \
  build-jpeg/jconfig.h "$prefix/include/"
install -m 0644 build-jpeg/pkgscripts/libjpeg.pc "$prefix/lib/pkgconfig/"

cmake -S "$qpdf_src" -B build-qpdf -G Ninja --toolchain "$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF -DBUILD_DOC=OFF \
  -DINSTALL_EXAMPLES=OFF "-DCMAKE_CXX_FLAGS=-include cstdint" >&2
cmake --build build-qpdf -j "$jobs" --target libqpdf >&2
cmake --install build-qpdf --component dev >&2
cmake --install build-qpdf --component Unspecified >&2

if [ ! -f "$prefix/lib/libqpdf.a" ] || [ ! -f "$prefix/include/qpdf/QPDF.hh" ]; then
  echo "build-qpdf-mingw: the build finished without libqpdf.a" >&2
  exit 1
fi
# Written last: only a finished prefix counts as cached.
touch "$prefix/.complete"
echo "build-qpdf-mingw: done: $prefix" >&2
echo "$prefix"
