#!/usr/bin/env bash
# Builds http-parser (the parser of the browser front's HTTP requests) as a
# static library for one mingw-w64 target, from Debian's source package with
# Debian's patches applied, and keeps it in a cache outside the clone, beside
# qpdf's (scripts/build-qpdf-mingw.sh):
#
#   ${VELMOR_DEPS_CACHE:-~/.cache/velmor-deps}/<triplet>-http-parser-<Debian version>
#
# The Debian version (with its revision) is the key: a security update of the
# source package makes a new build.
#
# Usage: build-http-parser-mingw.sh [--print-prefix] TRIPLET
#        (TRIPLET: x86_64-w64-mingw32 or i686-w64-mingw32)
# Prints the prefix on stdout; everything else goes to stderr. Does nothing but
# print when the cache is already complete; with --print-prefix it only prints
# where the cache is (complete when it holds the file .complete). Needs deb-src
# enabled (setup.sh does that).
set -euo pipefail

print_only=0
if [ "${1:-}" = --print-prefix ]; then print_only=1; shift; fi
triplet=${1:?usage: build-http-parser-mingw.sh [--print-prefix] x86_64-w64-mingw32|i686-w64-mingw32}
case "$triplet" in
  x86_64-w64-mingw32 | i686-w64-mingw32) ;;
  *) echo "build-http-parser-mingw: unknown triplet $triplet" >&2; exit 2 ;;
esac

# The newest source that apt knows: the same release as the native libhttp-parser-dev.
version=$(apt-cache showsrc http-parser 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1)
if [ -z "$version" ]; then
  echo "build-http-parser-mingw: apt knows no http-parser source package; run scripts/setup.sh (it enables deb-src)" >&2
  exit 1
fi
version=${version#*:}

cache=${VELMOR_DEPS_CACHE:-$HOME/.cache/velmor-deps}
prefix=$cache/$triplet-http-parser-$version
if [ "$print_only" -eq 1 ] || [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# Two configures at once (CI, two presets) must not both build into one prefix.
exec 9>"$cache/.$triplet-http-parser.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# A prefix without the mark is what a build cut short left: start again.
rm -rf "$prefix"
work=$(mktemp -d "$cache/.work-$triplet-http-parser-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "build-http-parser-mingw: building http-parser $version for $triplet in $work" >&2

cd "$work"
apt-get source http-parser >&2
src=$(find . -maxdepth 1 -type d -name 'http-parser-*' | head -n 1)
if [ -z "$src" ] || [ ! -f "$src/http_parser.c" ]; then
  echo "build-http-parser-mingw: the source package could not be unpacked" >&2
  exit 1
fi

# With the upstream Makefile's own static-library target, as Debian builds
# libhttp-parser-dev's: its flags (HTTP_PARSER_STRICT=0 among them) decide
# what the parser accepts, so both builds read requests alike.
make -C "$src" package CC="$triplet-gcc-posix" AR="$triplet-ar" >&2

install -d "$prefix/lib" "$prefix/include"
install -m 0644 "$src/libhttp_parser.a" "$prefix/lib/"
install -m 0644 "$src/http_parser.h" "$prefix/include/"
# Written last: only a finished prefix counts as cached.
touch "$prefix/.complete"
echo "build-http-parser-mingw: done: $prefix" >&2
echo "$prefix"
