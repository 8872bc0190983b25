#!/usr/bin/env bash
# Builds pugixml (the XML writer of the browser front's catalog feeds) as a
# static library for one mingw-w64 target, from Debian's source package with
# Debian's patches applied, and keeps it in a cache outside the clone, beside
# qpdf's and http-parser's:
#
#   ${VELMOR_DEPS_CACHE:-~/.cache/velmor-deps}/<triplet>-pugixml-<Debian version>
#
# The Debian version (with its revision) is the key: a security update of the
# source package makes a new build.
#
# Usage: build-pugixml-mingw.sh [--print-prefix] TRIPLET
#        (TRIPLET: x86_64-w64-mingw32 or i686-w64-mingw32)
# Prints the prefix on stdout; everything else goes to stderr. Does nothing but
# print when the cache is already complete; with --print-prefix it only prints
# where the cache is (complete when it holds the file .complete). Needs deb-src
# enabled (setup.sh does that).
set -euo pipefail

print_only=0
if [ "${1:-}" = --print-prefix ]; then print_only=1; shift; fi
triplet=${1:?usage: build-pugixml-mingw.sh [--print-prefix] x86_64-w64-mingw32|i686-w64-mingw32}
case "$triplet" in
  x86_64-w64-mingw32 | i686-w64-mingw32) ;;
  *) echo "build-pugixml-mingw: unknown triplet $triplet" >&2; exit 2 ;;
esac

# The newest source that apt knows: the same release as the native libpugixml-dev.
version=$(apt-cache showsrc pugixml 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1)
if [ -z "$version" ]; then
  echo "build-pugixml-mingw: apt knows no pugixml source package; run scripts/setup.sh (it enables deb-src)" >&2
  exit 1
fi
version=${version#*:}

cache=${VELMOR_DEPS_CACHE:-$HOME/.cache/velmor-deps}
prefix=$cache/$triplet-pugixml-$version
if [ "$print_only" -eq 1 ] || [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# Two configures at once (CI, two presets) must not both build into one prefix.
exec 9>"$cache/.$triplet-pugixml.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# A prefix without the mark is what a build cut short left: start again.
rm -rf "$prefix"
work=$(mktemp -d "$cache/.work-$triplet-pugixml-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "build-pugixml-mingw: building pugixml $version for $triplet in $work" >&2

cd "$work"
apt-get source pugixml >&2
src=$(find . -maxdepth 1 -type d -name 'pugixml-*' | head -n 1)
if [ -z "$src" ] || [ ! -f "$src/src/pugixml.cpp" ]; then
  echo "build-pugixml-mingw: the source package could not be unpacked" >&2
  exit 1
fi

# pugixml is one source file. It is compiled with its default configuration
# (UTF-8 char strings, XPath, STL and exceptions on), as Debian's
# libpugixml-dev is, so that both builds see the same pugiconfig.hpp and API;
# no CMake toolchain file is needed for that.
"$triplet-g++-posix" -O2 -std=c++17 -c "$src/src/pugixml.cpp" -o "$work/pugixml.o" >&2
"$triplet-ar" rcs "$work/libpugixml.a" "$work/pugixml.o" >&2

install -d "$prefix/lib" "$prefix/include"
install -m 0644 "$work/libpugixml.a" "$prefix/lib/"
install -m 0644 "$src/src/pugixml.hpp" "$src/src/pugiconfig.hpp" "$prefix/include/"
# Written last: only a finished prefix counts as cached.
touch "$prefix/.complete"
echo "build-pugixml-mingw: done: $prefix" >&2
echo "$prefix"
