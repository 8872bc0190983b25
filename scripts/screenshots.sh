#!/usr/bin/env bash
# Screenshots of the desktop program for review: the main window with a few
# history rows and its tray icon, the tray icon's menu, and the settings
# dialog. VelmorManager.exe runs under wine in a Japanese locale on a virtual
# X server (Xvfb), in a wine desktop of its own so that the taskbar and the
# notification area show too.
#
# Usage: scripts/screenshots.sh [--docs] [--dpi DPI] [--dpi-change] [--out DIR]
#                               [BUILD_DIR] [DPI]
#   BUILD_DIR: a win64 build tree (default build/win64, configured and built
#   as needed). DPI (or --dpi DPI): the screen's dots per inch, 96 (100 %,
#   the default) or another value such as 144 (150 %); wine takes it from
#   the user's LogPixels. The pictures of the whole screen go to
#   build/screenshots/ (or DIR), named with the DPI when it is not 96.
#   --dpi-change: besides, the main window and the settings dialog made at
#   96 DPI and handed a DPI change to 144 (WM_DPICHANGED, which wine never
#   sends of its own), each window alone: main-window-dpi-change.png and
#   settings-dialog-dpi-change.png, taken by the DPI tests of velmor_ui_tests.
#   --docs: besides, the pictures that README.md shows, into docs/: each cut
#   to what it shows (main-window.png, tray-menu.png, settings-dialog.png),
#   at 96 DPI, small PNGs.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

docs=0 dpi_change=0 dpi= out=
positional=()
while [ $# -gt 0 ]; do
  case $1 in
    --docs) docs=1 ;;
    --dpi-change) dpi_change=1 ;;
    --dpi) [ $# -ge 2 ] || { echo "screenshots: --dpi needs a value" >&2; exit 1; }; dpi=$2; shift ;;
    --out)
      [ $# -ge 2 ] || { echo "screenshots: --out needs a folder" >&2; exit 1; }
      case $2 in /*) out=$2 ;; *) out=$caller/$2 ;; esac
      shift ;;
    -*) echo "screenshots: unknown option $1" >&2; exit 1 ;;
    *) positional+=("$1") ;;
  esac
  shift
done
build_dir=${positional[0]:-build/win64}
dpi=${dpi:-${positional[1]:-96}}
case $dpi in ''|*[!0-9]*) echo "screenshots: the DPI must be a number" >&2; exit 1 ;; esac
[ "$docs" -eq 0 ] || [ "$dpi" = 96 ] || { echo "screenshots: the pictures in docs/ are taken at 96 DPI" >&2; exit 1; }
suffix=
[ "$dpi" = 96 ] || suffix=-${dpi}dpi
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  [ "$build_dir" = build/win64 ] || { echo "screenshots: $build_dir is not a build tree" >&2; exit 1; }
  cmake --preset win64 -Wno-dev >/dev/null
fi
targets=(VelmorManager)
[ "$dpi_change" -eq 0 ] || targets+=(velmor_ui_tests)
cmake --build "$build_dir" --target "${targets[@]}" >/dev/null
build_dir=$(cd "$build_dir" && pwd)
exe=$build_dir/bin/VelmorManager.exe

for tool in xvfb-run xdotool import convert wine; do
  command -v "$tool" >/dev/null ||
    { echo "screenshots: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
fc-list :lang=ja | grep -q . || { echo "screenshots: no Japanese font (scripts/setup.sh installs fonts-ipafont)" >&2; exit 1; }

out=${out:-$root/build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
pictures=(main-window tray-menu settings-dialog)
for picture in "${pictures[@]}"; do rm -f "$out/$picture$suffix.png"; done

export WINEPREFIX=$build_dir/wineprefix-screenshots WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 WINEDLLOVERRIDES=mscoree,mshtml=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "screenshots: creating the wine prefix (once)" >&2
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # The dialogs' fonts are Windows fonts; the IPA fonts stand in for them.
  for face in "MS UI Gothic" "MS Shell Dlg" "MS Shell Dlg 2" "MS PGothic"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "IPAPGothic" /f >/dev/null 2>&1
  done
  wineserver -w
fi
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wineserver -w
# Room for the windows at the larger sizes.
width=$((800 * dpi / 96)) height=$((600 * dpi / 96))

# The program's working folder: its profile, with a port, a password and a
# link folder to show.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A port in the dynamic range that nothing answers on now.
while :; do
  port=$((49152 + RANDOM % 16000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
printf '%s\r\n' '[LinkFolder]' 'LinkFolder1=C:\Sorel\Link1' 'LinkFolder2=' 'LinkFolder3=' \
  '[Common]' 'AuthPass=demo' '[Network]' "PortNO=$port" >"$work/Velmor.INI"

# The tray icon: the last one in the notification area, at the bottom right.
tray_x=$((width - 11 * dpi / 96)) tray_y=$((height - 11 * dpi / 96))
export VELMOR_EXE=$exe VELMOR_PORT=$port VELMOR_OUT=$out VELMOR_SUFFIX=$suffix VELMOR_DESKTOP=${width}x$height
export VELMOR_TRAY="$tray_x $tray_y"
cd "$work"
xvfb-run -a -s "-screen 0 ${width}x${height}x24" bash -c '
  set -u
  fail() { echo "screenshots: $*" >&2; wineserver -k 2>/dev/null; exit 1; }
  wine explorer /desktop=Velmor,$VELMOR_DESKTOP "$VELMOR_EXE" &
  # The listener is the last thing the main window sets up.
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$VELMOR_PORT) 2>/dev/null && break; sleep 0.2; done
  # Some history: that connection, and a client that authenticates.
  for _ in 1 2; do
    exec 3<>/dev/tcp/127.0.0.1/$VELMOR_PORT || fail "the program does not listen on $VELMOR_PORT"
    printf Auth >&3; sleep 0.5; exec 3>&-
  done
  sleep 1
  import -window root "$VELMOR_OUT/main-window$VELMOR_SUFFIX.png"

  # The tray menu opens where the icon is right-clicked.
  xdotool mousemove $VELMOR_TRAY click 3
  sleep 1
  import -window root "$VELMOR_OUT/tray-menu$VELMOR_SUFFIX.png"
  xdotool key Escape
  sleep 0.5

  # Keys reach wine once it has had a click: one on the main window'"'"'s
  # caption (the window sits at the top left of the desktop), then Alt+S,
  # which presses 設定(&S).
  xdotool mousemove 150 10 click 1
  sleep 0.5
  xdotool key alt+s
  sleep 2
  import -window root "$VELMOR_OUT/settings-dialog$VELMOR_SUFFIX.png"
  xdotool key Escape
  sleep 1
  wineserver -k 2>/dev/null
  true
'
for picture in "${pictures[@]}"; do ls -1 "$out/$picture$suffix.png"; done

if [ "$dpi_change" -eq 1 ]; then
  # The windows of the test program's own process, laid out anew after the
  # message; the tests save them as BMP into the folder named to them.
  # They run in this prefix, with its fonts, from 96 DPI.
  pictures_dir=$(mktemp -d)
  tests_exe=$(find "$build_dir" -name velmor_ui_tests.exe -print -quit)
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
  wineserver -w
  VELMOR_UI_WINEPREFIX=$WINEPREFIX VELMOR_DPI_PICTURES="Z:${pictures_dir//\//\\}" \
    "$root/tests/ui/run-with-display.sh" "$root/scripts/wine-run.sh" \
    "$tests_exe" --gtest_brief=1 --gtest_filter='DpiTest.*RelaysOut*'
  for picture in main-window-dpi-change settings-dialog-dpi-change; do
    convert "$pictures_dir/$picture.bmp" "$out/$picture.png"
    ls -1 "$out/$picture.png"
  done
  rm -rf "$pictures_dir"
fi

[ "$docs" -eq 1 ] || exit 0
# The pictures for README.md, cut to what each shows: a window alone (the
# desktop around it trimmed away: a border of the desktop's colour gives
# the trim its colour, whatever sits in the corners), and the tray menu in
# the screen's corner where it opens over the icon. 64 colours keep them
# small.
mkdir -p "$root/docs"
desktop=$(convert "$out/main-window.png" -format "%[pixel:p{$((width - 1)),$((height / 2))}]" info:)
for picture in main-window settings-dialog; do
  convert "$out/$picture.png" -crop "${width}x$((height * 3 / 4))+0+0" +repage \
    -bordercolor "$desktop" -border 1 -fuzz 1% -trim +repage -colors 64 "PNG8:$root/docs/$picture.png"
done
convert "$out/tray-menu.png" -gravity SouthEast -crop 120x64+0+0 +repage -colors 64 "PNG8:$root/docs/tray-menu.png"
for picture in "${pictures[@]}"; do ls -l "$root/docs/$picture.png" >&2; done
