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
; user says so (a silent uninstall keeps them) or /REMOVEDATA asks for it.
; Even then it removes only what the program wrote there: the folder may be
; one the user chose and already kept files in (a "PDF" folder in Documents),
; so nothing is ever deleted with its whole tree.
;
; The uninstaller's command line:
;   uninstall.exe [/S] [/REMOVEDATA]
;   /S           silent: no page and no question; the user's data stays
;   /REMOVEDATA  answers the data question with yes (silent or not): the
;                program's settings, catalog files and export working files
;                go too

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
!include FileFunc.nsh

; 1 when the uninstaller's command line holds /REMOVEDATA.
Var RemoveData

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
LangString RemoveUserData ${LANG_JAPANESE} "設定ファイル（Velmor.INI）と、このプログラムが作った目録・PDFの作業ファイル（DATA、PDF フォルダの中）も削除しますか？$\r$\n$\r$\nDATA、PDF フォルダにあるほかのファイルは削除しません。$\r$\n「いいえ」を選ぶと残します。同じフォルダにもう一度インストールすると、そのまま使われます。"

; Waits, with the user's help, until no copy of the program runs. Silently
; it does not wait: the run ends with exit code 2 and nothing changed.
; A copy started with more rights than ours (elevated, or by another user in
; this session) keeps its mutex from us: the open is refused
; (ERROR_ACCESS_DENIED, 5), which means the mutex exists, so it runs too.
!macro DEFINE_WAIT_UNTIL_PROGRAM_ENDS PREFIX
Function ${PREFIX}WaitUntilProgramEnds
  retry:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${PROGRAM_MUTEX}") p .r0 ?e'
    Pop $1
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
    ${ElseIf} $1 <> 5
      Goto done
    ${EndIf}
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
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
  Call un.WaitUntilProgramEnds
FunctionEnd

; Through the shortcut, so that the program starts as it will from the Start
; menu: in the installation folder, where it keeps its profile.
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

; Catalog files are named by the clients, so they are known by their bytes
; instead: a count of link folders, and for a count above zero the marker of
; the Unicode text that follows (FF FE FF); a catalog of no link folder is
; the four bytes of a zero count and nothing else. A file of the user's
; begins otherwise. Sets $R9 to 1 for a catalog file, else 0.
Function un.IsCatalogFile
  Exch $R0  ; the file's path
  Push $R1
  Push $R2
  Push $R3
  StrCpy $R9 0
  ClearErrors
  FileOpen $R1 $R0 r
  IfErrors isCatalogEnd
  FileSeek $R1 0 END $R2
  FileSeek $R1 0 SET
  ; The count: four bytes, least significant first. No library has 65536
  ; link folders, so the two high bytes are zero. $R0: whether it is not zero.
  FileReadByte $R1 $R3
  StrCpy $R0 $R3
  FileReadByte $R1 $R3
  IntOp $R0 $R0 | $R3
  FileReadByte $R1 $R3
  ${If} $R3 <> 0
    Goto isCatalogClose
  ${EndIf}
  FileReadByte $R1 $R3
  ${If} $R3 <> 0
    Goto isCatalogClose
  ${EndIf}
  ${If} $R2 = 4
    ${If} $R0 = 0
      StrCpy $R9 1
    ${EndIf}
    Goto isCatalogClose
  ${EndIf}
  ${If} $R0 = 0
    Goto isCatalogClose
  ${EndIf}
  FileReadByte $R1 $R3
  ${If} $R3 <> 255
    Goto isCatalogClose
  ${EndIf}
  FileReadByte $R1 $R3
  ${If} $R3 <> 254
    Goto isCatalogClose
  ${EndIf}
  FileReadByte $R1 $R3
  ${If} $R3 = 255
    StrCpy $R9 1
  ${EndIf}
  isCatalogClose:
  FileClose $R1
  isCatalogEnd:
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; What the program itself writes beside its executable, and nothing else:
; the catalog files in DATA (with the temporary files of a write cut short,
; "vlm*.tmp"), and in each export working folder PDF\<catalog name> the list
; file pdflist.txt and the combined temp.pdf (with its temporary forms
; temp.pdf.tmp and temp.pdf.*.old). A working folder is known by its list
; file, which every export writes first. Folders are removed only when that
; leaves them empty.
Function un.RemoveProgramData
  Delete "$INSTDIR\Velmor.INI"

  FindFirst $0 $1 "$INSTDIR\DATA\*"
  ${DoWhile} $1 != ""
    ${IfNot} ${FileExists} "$INSTDIR\DATA\$1\*.*"
      Push "$INSTDIR\DATA\$1"
      Call un.IsCatalogFile
      ${If} $R9 = 1
        Delete "$INSTDIR\DATA\$1"
      ${EndIf}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  Delete "$INSTDIR\DATA\vlm*.tmp"
  RMDir "$INSTDIR\DATA"

  FindFirst $0 $1 "$INSTDIR\PDF\*"
  ${DoWhile} $1 != ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
    ${AndIf} ${FileExists} "$INSTDIR\PDF\$1\pdflist.txt"
      Delete "$INSTDIR\PDF\$1\pdflist.txt"
      Delete "$INSTDIR\PDF\$1\temp.pdf"
      Delete "$INSTDIR\PDF\$1\temp.pdf.tmp"
      Delete "$INSTDIR\PDF\$1\temp.pdf.*.old"
      RMDir "$INSTDIR\PDF\$1"
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  RMDir "$INSTDIR\PDF"
FunctionEnd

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

  ${IfNot} $RemoveData == 1
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveUserData)" /SD IDNO IDNO keepUserData
  ${EndIf}
  Call un.RemoveProgramData
  keepUserData:

  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may hold what the user put there.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
