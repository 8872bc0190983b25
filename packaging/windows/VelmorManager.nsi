; The Windows installer of VelmorManager, one script for both architectures.
;
; makensis -INPUTCHARSET UTF8 -DARCH=win64|win32 -DVERSION=x.y.z
;          -DSTAGE=<folder with VelmorManager.exe, pdftool.dll, README-ja.txt>
;          -DICON=<program icon> -DOUTFILE=<installer> VelmorManager.nsi
; (scripts/make-installer.sh runs it so.)
;
; Installed for the current user only, without administrator rights, into a
; folder the program can write to: it keeps its catalog files (DATA) and the
; export working folders (PDF) beside its executable, so Program Files will
; not do. The Start-menu shortcut starts it in that folder, where it then
; finds and keeps its settings profile Velmor.INI.
;
; Velmor.INI, DATA and PDF belong to the user: installing over an earlier
; version never touches them, and the uninstaller removes them only when the
; user says so (a silent uninstall keeps them).

Unicode true
!if "${ARCH}" == "win64"
  Target amd64-unicode
!else if "${ARCH}" == "win32"
  Target x86-unicode
!else
  !error "ARCH must be win64 or win32"
!endif

RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh

!define PROGRAM_EXE "VelmorManager.exe"
; The program lets one copy run per log-on session by a mutex named after its
; executable; files of a running copy cannot be replaced or deleted.
!define PROGRAM_MUTEX "VelmorManager"
!define TITLE "Sorelポータブルマネージャ"
!define SHORTCUT "$SMPROGRAMS\${TITLE}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmorManager"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "VelmorManager"

Name "${TITLE}"
Caption "${TITLE} ${VERSION} セットアップ"
UninstallCaption "${TITLE} アンインストール"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\VelmorManager"
; Installing again (an upgrade) goes where the last installation went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

; No copyright line in the version information: makensis would warn of it.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1041 "ProductName" "${TITLE}"
VIAddVersionKey /LANG=1041 "FileDescription" "${TITLE} セットアップ"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "${TITLE} を起動する"
!define MUI_FINISHPAGE_RUN_FUNCTION StartThroughShortcut
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README-ja.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "説明書（README-ja.txt）を開く"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

LangString ProgramRunning ${LANG_JAPANESE} "「${TITLE}」が動作中です。$\r$\n$\r$\n通知領域のアイコンを右クリックして「終了」を選んでから、「再試行」を押してください。"
LangString RemoveUserData ${LANG_JAPANESE} "設定ファイル（Velmor.INI）と、目録・PDFの作業フォルダ（DATA、PDF）も削除しますか？$\r$\n$\r$\n「いいえ」を選ぶと残します。同じフォルダにもう一度インストールすると、そのまま使われます。"

; Waits, with the user's help, until no copy of the program runs. Silently
; it does not wait: the run ends with exit code 2 and nothing changed.
!macro DEFINE_WAIT_UNTIL_PROGRAM_ENDS PREFIX
Function ${PREFIX}WaitUntilProgramEnds
  retry:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${PROGRAM_MUTEX}") p .r0'
    StrCmp $0 0 done
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
  done:
FunctionEnd
!macroend
!insertmacro DEFINE_WAIT_UNTIL_PROGRAM_ENDS ""
!insertmacro DEFINE_WAIT_UNTIL_PROGRAM_ENDS "un."

Function .onInit
  SetShellVarContext current
  Call WaitUntilProgramEnds
FunctionEnd

Function un.onInit
  SetShellVarContext current
  Call un.WaitUntilProgramEnds
FunctionEnd

; Through the shortcut, so that the program starts as it will from the Start
; menu: in the installation folder, and elevated where its manifest asks for it.
Function StartThroughShortcut
  ExecShell "" "${SHORTCUT}"
FunctionEnd

Section "${TITLE}" SectionProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\${PROGRAM_EXE}"
  File "${STAGE}\pdftool.dll"
  File "${STAGE}\README-ja.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The working folder of a shortcut is the output folder at its creation.
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${PROGRAM_EXE}" "" "$INSTDIR\${PROGRAM_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SectionProgram} $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; The log-on value, when it starts this copy (the program writes its
  ; executable's path, possibly followed by arguments). A value that starts
  ; another copy is that copy's and stays.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  StrLen $1 "$INSTDIR\${PROGRAM_EXE}"
  StrCpy $2 $0 $1
  ${If} $2 == "$INSTDIR\${PROGRAM_EXE}"
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}

  Delete "${SHORTCUT}"
  Delete "$INSTDIR\${PROGRAM_EXE}"
  Delete "$INSTDIR\pdftool.dll"
  Delete "$INSTDIR\README-ja.txt"

  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveUserData)" /SD IDNO IDNO keepUserData
    Delete "$INSTDIR\Velmor.INI"
    RMDir /r "$INSTDIR\DATA"
    RMDir /r "$INSTDIR\PDF"
  keepUserData:

  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may hold what the user put there.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
