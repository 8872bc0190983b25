#!/usr/bin/env bash
# The 64-bit Windows installer under wine64, as a user meets it: built from
# the win64 build's programs by the release's own scripts, installed silently
# into a per-user folder, the installed program walked by clients on the whole
# road (started as its Start-menu shortcut starts it), installed over by a
# newer version, and uninstalled silently.
# The 32-bit installer is built by scripts/release.sh but cannot run here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/win64

# Everything runs on an X server of its own (the program has windows).
if [ -z "${VELMOR_INSTALLER_TEST_ON_DISPLAY:-}" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake --preset win64 -Wno-dev >/dev/null
  cmake --build --preset win64 --target VelmorManager pdftool velmor_ui_tests
  exec xvfb-run -a -s "-screen 0 1280x1024x24" env VELMOR_INSTALLER_TEST_ON_DISPLAY=1 bash "$0" "$@"
fi

fail() { echo "test-installer: FAILED: $*" >&2; exit 1; }
step() { echo "test-installer: $*" >&2; }

# A wine prefix of its own: the installation lands in its user's registry and
# Start menu. Wine must not copy the shortcut into the Linux desktop's menus.
export WINEPREFIX=$build/wineprefix-installer WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
wine_quiet() { wine "$@" </dev/null >/dev/null 2>&1; }
# Unmanaged windows: with no window manager, wine otherwise waits on each
# window it shows for an answer that never comes.
wine_quiet reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmorManager'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# What an earlier, broken run may have left.
wine_quiet reg delete "$uninstall_key" /f || true
wine_quiet reg delete "$run_key" /v VelmorManager /f || true

# The uninstall entry as text (reg export writes UTF-16).
uninstall_entry() {
  rm -f "$work/entry.reg"
  wine_quiet reg export "$uninstall_key" 'Z:'"${work//\//\\}"'\entry.reg' || return 1
  iconv -f UTF-16 -t UTF-8 "$work/entry.reg" | tr -d '\r'
}
# The user's Start-menu shortcut, wherever the prefix keeps the user's profile.
shortcut_file() { find "$WINEPREFIX/drive_c/users" -path '*/Start Menu/Programs/Sorelポータブルマネージャ.lnk' 2>/dev/null; }
# Checksums of the user's files in the installation folder, for before/after.
user_files() { (cd "$install" && find Velmor.INI DATA PDF -type f -print0 | sort -z | xargs -0 sha256sum); }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
bash scripts/stage-windows.sh x86_64-w64-mingw32 "$build/bin" "$work/stage"
# An "earlier version": the same files under a lower version number.
bash scripts/make-installer.sh win64 "$work/stage" 0.0.1 "$work/VelmorManager-0.0.1-win64-setup.exe"
bash scripts/make-installer.sh win64 "$work/stage" "$version" "$work/VelmorManager-$version-win64-setup.exe"

install=$work/user/AppData/Local/Programs/VelmorManager
install_win='Z:'"${install//\//\\}"
program_files=(VelmorManager.exe pdftool.dll README-ja.txt uninstall.exe)

step "silent install of version 0.0.1 into $install_win"
wine_quiet "$work/VelmorManager-0.0.1-win64-setup.exe" /S "/D=$install_win" || fail "the installer ended with $?"
for file in "${program_files[@]}"; do [ -f "$install/$file" ] || fail "$file was not installed"; done
for file in VelmorManager.exe pdftool.dll README-ja.txt; do
  cmp -s "$work/stage/$file" "$install/$file" || fail "$file differs from the staged one"
done
[ -n "$(shortcut_file)" ] || fail "no Start-menu shortcut"
entry=$(uninstall_entry) || fail "no uninstall entry in HKCU"
for line in '"DisplayName"="Sorelポータブルマネージャ"' '"DisplayVersion"="0.0.1"' \
            "\"InstallLocation\"=\"${install_win//\\/\\\\}\"" \
            "\"UninstallString\"=\"\\\"${install_win//\\/\\\\}\\\\uninstall.exe\\\"\"" \
            "\"QuietUninstallString\"=\"\\\"${install_win//\\/\\\\}\\\\uninstall.exe\\\" /S\""; do
  grep -qxF "$line" <<<"$entry" || fail "the uninstall entry lacks $line:"$'\n'"$entry"
done

step "the client's whole road against the installed program"
VELMOR_INSTALLED_PROGRAM_FOLDER=$install_win \
  scripts/wine-run.sh "$build/bin/velmor_ui_tests.exe" --gtest_brief=1 '--gtest_filter=ManagerExeRoadTest.*' ||
  fail "the road against the installed program"
[ -f "$install/Velmor.INI" ] || fail "the program's profile is not in the installation folder"
[ -d "$install/DATA" ] && [ -d "$install/PDF" ] || fail "no DATA or PDF beside the installed program"

step "an upgrade keeps Velmor.INI, DATA and PDF"
printf '[Network]\r\nPortNO=50123\r\n' >"$install/Velmor.INI"
# A file of the earlier version that the newer one must replace.
printf 'old read-me\r\n' >"$install/README-ja.txt"
user_files >"$work/user-files-before"
# No /D: an upgrade finds the earlier installation by its uninstall entry.
wine_quiet "$work/VelmorManager-$version-win64-setup.exe" /S || fail "the upgrade ended with $?"
user_files >"$work/user-files-after"
cmp -s "$work/user-files-before" "$work/user-files-after" ||
  fail "the upgrade changed the user's files:"$'\n'"$(diff "$work/user-files-before" "$work/user-files-after")"
cmp -s "$work/stage/README-ja.txt" "$install/README-ja.txt" || fail "the upgrade did not replace the program's files"
grep -qxF "\"DisplayVersion\"=\"$version\"" <<<"$(uninstall_entry)" || fail "the uninstall entry still names the earlier version"

step "silent uninstall"
wine_quiet reg add "$run_key" /v VelmorManager /d "$install_win\\VelmorManager.exe" /f
wine_quiet "$install/uninstall.exe" /S || fail "the uninstaller ended with $?"
# The uninstaller goes on from a copy of itself in the temporary folder, so
# that it can delete itself: wait until it is done.
for _ in $(seq 600); do
  [ ! -e "$install/uninstall.exe" ] && ! wine_quiet reg query "$uninstall_key" && break
  sleep 0.1
done
for file in "${program_files[@]}"; do [ ! -e "$install/$file" ] || fail "$file is left behind"; done
[ -z "$(shortcut_file)" ] || fail "the Start-menu shortcut is left behind"
! wine_quiet reg query "$uninstall_key" || fail "the uninstall entry is left behind"
! wine_quiet reg query "$run_key" /v VelmorManager || fail "the log-on value is left behind"
# A silent uninstall keeps the user's settings and data, and only them.
left=$(cd "$install" && ls -A | sort | tr '\n' ' ')
[ "$left" = "DATA PDF Velmor.INI " ] || fail "left in the installation folder: $left"
user_files >"$work/user-files-kept"
cmp -s "$work/user-files-after" "$work/user-files-kept" || fail "the uninstaller changed the user's files"

step "ok: install, road, upgrade and uninstall of $(basename "$work/VelmorManager-$version-win64-setup.exe") ($version)"
