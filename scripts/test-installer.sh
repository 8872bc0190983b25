#!/usr/bin/env bash
# The 64-bit Windows installer under wine64, as a user meets it: the very
# installer that scripts/release.sh makes (from the win64 build's programs),
# installed silently into a per-user folder; the installed program's manifest
# read and the program walked by clients on the whole road (started as its
# Start-menu shortcut starts it); a running copy stopping the installer and
# the uninstaller; installed over by a newer version; uninstalled silently.
# Then installed into a folder that already holds the user's own DATA and
# PDF files, walked again, and uninstalled with the data: the user's files
# stay, and only what the program and the installer made goes.
# One installation per user: a second one into another folder is refused and
# changes nothing of either; an uninstaller copied into another folder leaves
# the installation's entry and shortcut alone; a folder that holds another
# program's files is refused. The data removal takes only the program's own
# temporary names and nothing behind a junction.
# The removal deletes by exact long name: a catalog file whose name is the
# short name of a file of the user's takes only itself, and a read-only
# catalog file stays.
# The 32-bit installer is built by scripts/release.sh but cannot run here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/win64
release=$root/build/release

# Everything runs on an X server of its own (the program has windows).
if [ -z "${VELMOR_INSTALLER_TEST_ON_DISPLAY:-}" ]; then
  # The release's 64-bit files, which are the win64 build's, brought up to
  # date (after scripts/test-all.sh has run the release, nothing is left to
  # build); the test programs that walk the installed program come from the
  # same build.
  bash scripts/release.sh win64
  cmake --build --preset win64 --target velmor_ui_tests velmor_packaging_tests
  exec xvfb-run -a -s "-screen 0 1280x1024x24" env VELMOR_INSTALLER_TEST_ON_DISPLAY=1 bash "$0" "$@"
fi

fail() { echo "test-installer: FAILED: $*" >&2; exit 1; }
step() { echo "test-installer: $*" >&2; }

# A wine prefix of its own: the installation lands in its user's registry and
# Start menu. Wine must not copy the shortcut into the Linux desktop's menus.
export WINEPREFIX=$build/wineprefix-installer WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
work=$(mktemp -d)
program_pid=
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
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

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# The uninstall entry as text (reg export writes UTF-16).
uninstall_entry() {
  rm -f "$work/entry.reg"
  wine_quiet reg export "$uninstall_key" "$(windows_path "$work/entry.reg")" || return 1
  iconv -f UTF-16 -t UTF-8 "$work/entry.reg" | tr -d '\r'
}
# The user's Start-menu shortcut, wherever the prefix keeps the user's profile.
shortcut_file() { find "$WINEPREFIX/drive_c/users" -path '*/Start Menu/Programs/Sorelポータブルマネージャ.lnk' 2>/dev/null; }
# Checksums of the files under a folder (relative paths), for before/after.
checksums() { (cd "$1" && shift && find "$@" -type f -print0 | sort -z | xargs -0 -r sha256sum); }
# The installed program walked by clients on the whole road (the Start-menu
# shortcut says where it is and where it starts).
walk_installed() {
  VELMOR_INSTALLED_PROGRAM_FOLDER=$(windows_path "$1") \
    scripts/wine-run.sh "$build/bin/velmor_ui_tests.exe" --gtest_brief=1 "--gtest_filter=$2"
}
# A silent uninstall, which goes on from a copy of itself in the temporary
# folder so that it can delete itself: waits until that copy is done.
uninstall_silently() {
  local folder=$1; shift
  wine_quiet "$folder/uninstall.exe" /S "$@" || fail "the uninstaller ended with $?"
  for _ in $(seq 600); do
    [ ! -e "$folder/uninstall.exe" ] && ! wine_quiet reg query "$uninstall_key" && return 0
    sleep 0.1
  done
  fail "the uninstaller did not finish"
}
# A port that nothing answers on now, in the dynamic range.
free_port() {
  local port
  while :; do
    port=$((49152 + RANDOM % 16000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
  echo "$port"
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
stage=$release/win64/stage/VelmorManager
installer=$release/VelmorManager-$version-win64-setup.exe
[ -f "$installer" ] || fail "scripts/release.sh made no $installer"
# An "earlier version": the same files under a lower version number.
bash scripts/make-installer.sh win64 "$stage" 0.0.1 "$work/VelmorManager-0.0.1-win64-setup.exe"

install=$work/user/AppData/Local/Programs/VelmorManager
install_win=$(windows_path "$install")
program_files=(VelmorManager.exe pdftool.dll README-ja.txt uninstall.exe)

step "silent install of version 0.0.1 into $install_win"
wine_quiet "$work/VelmorManager-0.0.1-win64-setup.exe" /S "/D=$install_win" || fail "the installer ended with $?"
for file in "${program_files[@]}"; do [ -f "$install/$file" ] || fail "$file was not installed"; done
for file in VelmorManager.exe pdftool.dll README-ja.txt; do
  cmp -s "$stage/$file" "$install/$file" || fail "$file differs from the release's staged one"
done
[ -n "$(shortcut_file)" ] || fail "no Start-menu shortcut"
entry=$(uninstall_entry) || fail "no uninstall entry in HKCU"
for line in '"DisplayName"="Sorelポータブルマネージャ"' '"DisplayVersion"="0.0.1"' \
            "\"InstallLocation\"=\"${install_win//\\/\\\\}\"" \
            "\"UninstallString\"=\"\\\"${install_win//\\/\\\\}\\\\uninstall.exe\\\"\"" \
            "\"QuietUninstallString\"=\"\\\"${install_win//\\/\\\\}\\\\uninstall.exe\\\" /S\""; do
  grep -qxF "$line" <<<"$entry" || fail "the uninstall entry lacks $line:"$'\n'"$entry"
done

step "a second installation into another folder is refused (exit code 3), and changes nothing"
other=$work/user/Other
other_win=$(windows_path "$other")
mkdir -p "$other"
printf 'a file of the user\r\n' >"$other/keep.txt"
checksums "$other" . >"$work/other-before"
uninstall_entry >"$work/entry-before"
cp "$(shortcut_file)" "$work/shortcut-before.lnk"
code=0
wine_quiet "$installer" /S "/D=$other_win" || code=$?
[ "$code" -eq 3 ] || fail "installing into a second folder ended with $code, not 3"
checksums "$other" . >"$work/other-after"
cmp -s "$work/other-before" "$work/other-after" || fail "the refused installation changed $other"
uninstall_entry | cmp -s "$work/entry-before" - || fail "the refused installation changed the uninstall entry"
cmp -s "$work/shortcut-before.lnk" "$(shortcut_file)" || fail "the refused installation changed the shortcut"

step "an uninstaller in another folder leaves the installation's entry, shortcut and files"
orphan=$work/user/Orphan
mkdir -p "$orphan"
cp "$install/uninstall.exe" "$orphan/"
checksums "$install" . >"$work/install-before"
code=0
wine_quiet "$orphan/uninstall.exe" /S "_?=$(windows_path "$orphan")" || code=$?
[ "$code" -eq 0 ] || fail "the uninstaller in $orphan ended with $code"
uninstall_entry | cmp -s "$work/entry-before" - || fail "another folder's uninstaller changed the uninstall entry"
[ -n "$(shortcut_file)" ] || fail "another folder's uninstaller removed the shortcut"
checksums "$install" . | cmp -s "$work/install-before" - || fail "another folder's uninstaller changed $install"
rm -rf "$orphan"

step "the installed program asks for its user's own rights"
VELMOR_INSTALLED_PROGRAM_FOLDER=$install_win \
  scripts/wine-run.sh "$build/bin/velmor_packaging_tests.exe" --gtest_brief=1 '--gtest_filter=Manifest.*' ||
  fail "the installed program's manifest"

step "the client's whole road against the installed program"
walk_installed "$install" 'ManagerExeRoadTest.*' || fail "the road against the installed program"
[ -f "$install/Velmor.INI" ] || fail "the program's profile is not in the installation folder"
[ -d "$install/DATA" ] && [ -d "$install/PDF" ] || fail "no DATA or PDF beside the installed program"

step "a running copy stops the installer and the uninstaller (exit code 2, nothing changed)"
port=$(free_port)
printf '[Network]\r\nPortNO=%s\r\n' "$port" >"$install/Velmor.INI"
(cd "$install" && exec wine VelmorManager.exe </dev/null >/dev/null 2>&1) &
program_pid=$!
# The listener is the last thing the main window sets up; the mutex is older.
for _ in $(seq 300); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the installed program does not listen on $port"
checksums "$install" . >"$work/running-before"
code=0
wine_quiet "$installer" /S || code=$?
[ "$code" -eq 2 ] || fail "the installer ended with $code over a running copy, not 2"
# _?= runs the uninstaller in place, so that its own exit code comes back.
code=0
wine_quiet "$install/uninstall.exe" /S "_?=$install_win" || code=$?
[ "$code" -eq 2 ] || fail "the uninstaller ended with $code beside a running copy, not 2"
checksums "$install" . >"$work/running-after"
cmp -s "$work/running-before" "$work/running-after" ||
  fail "files changed while the program ran:"$'\n'"$(diff "$work/running-before" "$work/running-after")"
wine_quiet reg query "$uninstall_key" || fail "the uninstall entry went while the program ran"
wine_quiet taskkill /F /IM VelmorManager.exe || fail "the running copy could not be ended"
wait "$program_pid" || true
program_pid=

step "an upgrade keeps Velmor.INI, DATA and PDF"
printf '[Network]\r\nPortNO=50123\r\n' >"$install/Velmor.INI"
# A file of the earlier version that the newer one must replace.
printf 'old read-me\r\n' >"$install/README-ja.txt"
checksums "$install" Velmor.INI DATA PDF >"$work/user-files-before"
# No /D: an upgrade finds the earlier installation by its uninstall entry.
wine_quiet "$installer" /S || fail "the upgrade ended with $?"
checksums "$install" Velmor.INI DATA PDF >"$work/user-files-after"
cmp -s "$work/user-files-before" "$work/user-files-after" ||
  fail "the upgrade changed the user's files:"$'\n'"$(diff "$work/user-files-before" "$work/user-files-after")"
cmp -s "$stage/README-ja.txt" "$install/README-ja.txt" || fail "the upgrade did not replace the program's files"
grep -qxF "\"DisplayVersion\"=\"$version\"" <<<"$(uninstall_entry)" || fail "the uninstall entry still names the earlier version"

step "silent uninstall"
wine_quiet reg add "$run_key" /v VelmorManager /d "$install_win\\VelmorManager.exe" /f
uninstall_silently "$install"
for file in "${program_files[@]}"; do [ ! -e "$install/$file" ] || fail "$file is left behind"; done
[ -z "$(shortcut_file)" ] || fail "the Start-menu shortcut is left behind"
! wine_quiet reg query "$uninstall_key" || fail "the uninstall entry is left behind"
! wine_quiet reg query "$run_key" /v VelmorManager || fail "the log-on value is left behind"
# A silent uninstall keeps the user's settings and data, and only them.
left=$(cd "$install" && ls -A | sort | tr '\n' ' ')
[ "$left" = "DATA PDF Velmor.INI " ] || fail "left in the installation folder: $left"
checksums "$install" Velmor.INI DATA PDF >"$work/user-files-kept"
cmp -s "$work/user-files-after" "$work/user-files-kept" || fail "the uninstaller changed the user's files"

step "a folder that holds another program's files is refused (exit code 4)"
theirs=$work/user/Tools
mkdir -p "$theirs"
printf 'MZ another uninstaller' >"$theirs/uninstall.exe"
printf 'another read-me\r\n' >"$theirs/README-ja.txt"
checksums "$theirs" . >"$work/theirs-before"
code=0
wine_quiet "$installer" /S "/D=$(windows_path "$theirs")" || code=$?
[ "$code" -eq 4 ] || fail "installing into a folder of another program's files ended with $code, not 4"
checksums "$theirs" . | cmp -s "$work/theirs-before" - || fail "the refused installation changed $theirs"
! wine_quiet reg query "$uninstall_key" || fail "the refused installation wrote an uninstall entry"

# A folder the user chose that already holds files of the user's own in
# folders named DATA and PDF, as Documents might.
mine=$work/user/Documents
mine_win=$(windows_path "$mine")
mkdir -p "$mine/DATA" "$mine/PDF/Scans"
printf '%%PDF-1.4 mine\n' >"$mine/PDF/mine.pdf"
printf '%%PDF-1.4 scan\n' >"$mine/PDF/Scans/scan1.pdf"
printf 'mine\r\n' >"$mine/DATA/mine.txt"
# Four zero bytes as a catalog of no link folder begins, then more.
printf '\0\0\0\0 and more of mine' >"$mine/DATA/notes.bin"
step "install into $mine_win, which holds the user's own DATA and PDF"
wine_quiet "$installer" /S "/D=$mine_win" || fail "the installer ended with $?"
walk_installed "$mine" 'ManagerExeRoadTest.WholeRoadOfTheClient' || fail "the road against the program in $mine_win"
# What the program wrote itself: catalog files, export working folders.
mapfile -t catalogs < <(cd "$mine/DATA" && ls -A | grep -vxF -e mine.txt -e notes.bin)
mapfile -t working < <(cd "$mine/PDF" && find . -mindepth 2 -maxdepth 2 -name pdflist.txt -printf '%h\n' | cut -c3-)
[ "${#catalogs[@]}" -gt 0 ] || fail "the program wrote no catalog file into $mine/DATA"
[ "${#working[@]}" -gt 0 ] || fail "the program made no export working folder in $mine/PDF"
ls "$mine/PDF/${working[0]}/temp.pdf" >/dev/null || fail "no combined PDF in $mine/PDF/${working[0]}"
# The user's note in a working folder, and what a catalog write cut short
# leaves (the program's temporary name), beside the program's own files.
printf 'my note\r\n' >"$mine/PDF/${working[0]}/note.txt"
printf '\1\0\0\0' >"$mine/DATA/vlm1A2B.tmp"
printf '\1\0\0\0' >"$mine/PDF/${working[0]}/vlm3f.tmp"
printf '%%PDF-1.4 aside\n' >"$mine/PDF/${working[0]}/temp.pdf.12-3.old"
# The user's files whose names only look like the program's: a wildcard
# (vlm*.tmp, also matched against 8.3 short names) would take them.
printf 'notes\r\n' >"$mine/DATA/vlm_notes.tmp"
printf 'backup\r\n' >"$mine/DATA/vlmbackup.tmpx"
printf '\1\0\0\0' >"$mine/DATA/vlm12345.tmp"
printf '%%PDF-1.4 mine\n' >"$mine/PDF/${working[0]}/temp.pdf.mine.old"
# A catalog file whose name is the 8.3 short name of a file of the user's (a
# client chooses the names; wine makes short names of its own, so the user
# file's is asked for): only the catalog file goes. And a read-only catalog
# file stays, read-only: the uninstaller never clears the attribute.
printf 'my report\r\n' >"$mine/DATA/Report 2024.xlsx"
# (dir /X shows it before the long name; wine's cmd does not shorten %~sI)
report_short=$(wine cmd /c dir /x "$(windows_path "$mine/DATA/Report 2024.xlsx")" </dev/null 2>/dev/null |
               tr -d '\r' | sed -n 's/^.* \([^ ]*\) Report 2024\.xlsx$/\1/p')
[[ -n "$report_short" && "$report_short" != "Report 2024.xlsx" && "$report_short" != *" "* ]] ||
  fail "no 8.3 short name for $mine/DATA/Report 2024.xlsx (got '$report_short')"
printf '\0\0\0\0' >"$mine/DATA/$report_short"
printf '\0\0\0\0' >"$mine/DATA/kept catalog"
chmod a-w "$mine/DATA/kept catalog"
# Junctions (wine shows a symbolic link to a folder as one) into folders
# elsewhere that hold what looks like the program's files: nothing behind
# them is touched, and the links stay.
elsewhere=$work/user/Elsewhere
mkdir -p "$elsewhere/data" "$elsewhere/pdf"
printf '\0\0\0\0' >"$elsewhere/data/catalog"
printf '\1\0\0\0' >"$elsewhere/data/vlm1.tmp"
printf 'list\r\n' >"$elsewhere/pdf/pdflist.txt"
printf '%%PDF-1.4 theirs\n' >"$elsewhere/pdf/temp.pdf"
ln -s "$elsewhere/data" "$mine/DATA/linked"
ln -s "$elsewhere/pdf" "$mine/PDF/linked"
checksums "$elsewhere" . >"$work/elsewhere-before"
mine_files=(DATA/mine.txt DATA/notes.bin DATA/vlm_notes.tmp DATA/vlmbackup.tmpx DATA/vlm12345.tmp
            "DATA/Report 2024.xlsx" "DATA/kept catalog" PDF/mine.pdf
            PDF/Scans/scan1.pdf "PDF/${working[0]}/note.txt" "PDF/${working[0]}/temp.pdf.mine.old")
checksums "$mine" "${mine_files[@]}" >"$work/mine-before"

step "uninstall with the data (/REMOVEDATA): the user's files stay, the program's go"
uninstall_silently "$mine" /S /REMOVEDATA
checksums "$mine" . >"$work/mine-after"
(cd "$mine" && find . -type d -empty -printf '%P/\n' | sort) >>"$work/mine-after"
sed -i 's|  \./|  |' "$work/mine-after"
cmp -s "$work/mine-before" "$work/mine-after" ||
  fail "left in $mine besides the user's files, or changed:"$'\n'"$(diff "$work/mine-before" "$work/mine-after")"
[ -z "$(shortcut_file)" ] || fail "the Start-menu shortcut is left behind"
! wine_quiet reg query "$uninstall_key" || fail "the uninstall entry is left behind"
[ -L "$mine/DATA/linked" ] && [ -L "$mine/PDF/linked" ] || fail "a junction was removed"
# (wine keeps the attribute as the file's write permissions)
[ -z "$(find "$mine/DATA/kept catalog" -perm /222)" ] || fail "the read-only catalog file lost its read-only attribute"
checksums "$elsewhere" . | cmp -s "$work/elsewhere-before" - || fail "files behind a junction changed"

step "ok: $(basename "$installer") ($version): install, one installation per user, manifest, road, running copy, upgrade, uninstall, user's files kept"
