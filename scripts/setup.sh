#!/usr/bin/env bash
# Installs every Debian package that the builds and tests need. Safe to run again:
# it only calls apt-get when something is missing. Runs as root, or through sudo.
set -euo pipefail

PACKAGES=(
  # toolchains and build
  build-essential cmake ninja-build pkg-config git
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 mingw-w64-tools
  # qpdf for the Windows builds, from Debian's sources (scripts/build-qpdf-mingw.sh)
  dpkg-dev libz-mingw-w64-dev
  # tests and benchmarks; clang with libFuzzer for the fuzz preset
  googletest libgtest-dev libbenchmark-dev clang libclang-rt-dev
  # the layout check (scripts/check-format.sh)
  clang-format
  # the PDF benchmark (bench/pdf/run.sh) and the tools it measures against
  hyperfine time valgrind qpdf poppler-utils mupdf-tools
  # Windows programs under wine, with an X server for windows
  wine wine64 xvfb xauth locales
  # screenshots of the desktop program (scripts/screenshots.sh): Japanese and
  # wine's own fonts, pictures of the X screen, keys and clicks into it
  fonts-ipafont fonts-wine imagemagick xdotool
  # the release zips and installers (scripts/release.sh lists each zip with
  # unzip); systemd-analyze checks the Linux service units in the tarball's
  # test, bubblewrap runs the server under the system unit's restrictions,
  # and gio starts the XDG autostart entry as a desktop session does; sudo
  # for trying the read-me's service steps as a user who is not root
  zip unzip nsis systemd bubblewrap libglib2.0-bin sudo
  # libraries of the Linux build
  libsodium-dev libasio-dev libqpdf-dev
  # the programs' command lines (header only, used by the Windows builds too)
  libcli11-dev
  # the HTTP request parser of the browser front (the Windows builds compile
  # it from Debian's source package: scripts/build-http-parser-mingw.sh)
  libhttp-parser-dev
  # the XML writer of the browser front's catalog feeds (the Windows builds
  # compile it from Debian's source package: scripts/build-pugixml-mingw.sh)
  libpugixml-dev
  # the browser front's tests drive a real browser; its download benchmark
  # measures against nginx serving the same file
  chromium chromium-driver python3-selenium nginx-light
  # the catalog feeds' test reads them as e-reader apps' feed parsers do
  python3-feedparser
)

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

# Source packages are needed to build qpdf for the Windows targets.
sources=/etc/apt/sources.list.d/debian.sources
sources_changed=0
if [ -f "$sources" ] && grep -q '^Types: deb$' "$sources"; then
  "${SUDO[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
  sources_changed=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ] || [ "$sources_changed" -eq 1 ]; then
  echo "setup: installing ${missing[*]:-(package lists only)}" >&2
  "${SUDO[@]}" apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
else
  echo "setup: every package is installed" >&2
fi

# Windows programs run under wine in a Japanese locale (ANSI code page 932);
# wine needs the locale generated to map Japanese file names to the disk.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  echo "setup: generating the ja_JP.UTF-8 locale" >&2
  "${SUDO[@]}" sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
  "${SUDO[@]}" locale-gen >/dev/null
fi

# qpdf, http-parser and pugixml for the Windows targets: built once from
# Debian's source packages and cached outside the clone (~/.cache/velmor-deps),
# where the CMake builds of the win64 and win32 presets find them. qpdf takes
# a few minutes each, the first time; http-parser and pugixml seconds.
for triplet in x86_64-w64-mingw32 i686-w64-mingw32; do
  bash "$(dirname "$0")/build-qpdf-mingw.sh" "$triplet" >/dev/null
  bash "$(dirname "$0")/build-http-parser-mingw.sh" "$triplet" >/dev/null
  bash "$(dirname "$0")/build-pugixml-mingw.sh" "$triplet" >/dev/null
done
