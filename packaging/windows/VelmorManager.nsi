; The Windows installer of VelmorManager, one script for both architectures.
;
; makensis -INPUTCHARSET UTF8 -DARCH=win64|win32 -DVERSION=x.y.z
;          -DSTAGE=<folder with VelmorManager.exe, pdftool.dll, README-ja.txt>
;          -DPLUGINS=<folder with VelmorUninstall.dll of the same architecture>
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
; One installation per user: the Apps & Features entry, the Start-menu
; shortcut and the log-on value have one name each, so a second installation
; in another folder would take them over and orphan the first. Installing
; into another folder than the registered one is refused (silently: exit
; code 3) until that one is uninstalled; its Velmor.INI, DATA and PDF stay
; where they are unless its uninstaller is told to remove them. A folder that
; already holds files of something else is used only when the user says so
; (silently: refused, exit code 4): the installer writes names as generic as
; uninstall.exe and README-ja.txt, and the uninstaller removes them again.
; An uninstaller removes the entry and the shortcut only when they name its
; own folder, so that a copy left in another folder cannot take them from
; the installation that owns them.
;
; Exit codes of silent runs: 2 a copy of the program runs; 3 the program is
; installed in another folder; 4 the folder holds files of something else.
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
; The uninstaller's own plug-in, built with the program for the target's
; architecture: it removes the user's data with the program's own removal
; (see un.RemoveProgramData).
!addplugindir "${PLUGINS}"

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

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

LangString ProgramRunning ${LANG_JAPANESE} "「${TITLE}」が動作中です。$\r$\n$\r$\n通知領域のアイコンを右クリックして「終了」を選んでから、「再試行」を押してください。"
LangString RemoveUserData ${LANG_JAPANESE} "設定ファイル（Velmor.INI）と、このプログラムが作った目録・PDFの作業ファイル（DATA、PDF フォルダの中）も削除しますか？$\r$\n$\r$\nDATA、PDF フォルダにあるほかのファイルは削除しません。$\r$\n「いいえ」を選ぶと残します。同じフォルダにもう一度インストールすると、そのまま使われます。"

LangString InstalledElsewhere ${LANG_JAPANESE} "「${TITLE}」は、次のフォルダにインストールされています。$\r$\n$\r$\n$R8$\r$\n$\r$\n新しい版にするときは、このフォルダを選んでください（設定とデータはそのまま使われます）。別のフォルダに移すときは、先に「設定」→「アプリ」からアンインストールしてください（設定ファイルとデータを残すこともできます）。"
LangString FolderHoldsOtherFiles ${LANG_JAPANESE} "選んだフォルダには、このプログラムのものではないファイルやフォルダがあります。$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\n同じ名前のファイル（uninstall.exe、README-ja.txt など）は上書きされ、アンインストールのときに削除されます。このフォルダにインストールしますか？$\r$\n「いいえ」を選ぶと、別のフォルダを選べます。"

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

; Whether two folder paths name the same folder, as Windows compares them:
; regardless of case and of a final "\". Pushed: the two paths; $R9 = 1 or 0.
!macro DEFINE_SAME_FOLDER PREFIX
Function ${PREFIX}SameFolder
  Exch $R0
  Exch
  Exch $R1
  Push $R2
  StrCpy $R9 0
  ${If} "$R0" != ""
  ${AndIf} "$R1" != ""
    StrCpy $R2 $R0 "" -1
    ${If} $R2 == "\"
      StrCpy $R0 $R0 -1
    ${EndIf}
    StrCpy $R2 $R1 "" -1
    ${If} $R2 == "\"
      StrCpy $R1 $R1 -1
    ${EndIf}
    ${If} $R0 == $R1
      StrCpy $R9 1
    ${EndIf}
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro DEFINE_SAME_FOLDER ""
!insertmacro DEFINE_SAME_FOLDER "un."

; $R8: the folder of the registered installation when it still holds the
; program, else empty (an entry whose folder was deleted by hand binds
; nothing).
Function RegisteredInstallFolder
  ReadRegStr $R8 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} "$R8" != ""
  ${AndIfNot} ${FileExists} "$R8\${PROGRAM_EXE}"
    StrCpy $R8 ""
  ${EndIf}
FunctionEnd

; $R9 = 1 when $INSTDIR holds something that is not the program's: the
; program's settings and data folders are the user's, and the program's own
; files count as its own only beside VelmorManager.exe (an earlier
; installation, or a copy unpacked from the zip).
Function FolderHoldsOtherFiles
  Push $0
  Push $1
  Push $2
  StrCpy $R9 0
  StrCpy $2 0
  ${If} ${FileExists} "$INSTDIR\${PROGRAM_EXE}"
    StrCpy $2 1
  ${EndIf}
  ClearErrors
  FindFirst $0 $1 "$INSTDIR\*"
  ${DoWhile} $1 != ""
    ${If} $1 == "."
    ${OrIf} $1 == ".."
    ${OrIf} $1 == "Velmor.INI"
    ${OrIf} $1 == "DATA"
    ${OrIf} $1 == "PDF"
      ; the user's, kept across installations
    ${ElseIf} $2 = 1
      ${If} $1 == "${PROGRAM_EXE}"
      ${OrIf} $1 == "pdftool.dll"
      ${OrIf} $1 == "README-ja.txt"
      ${OrIf} $1 == "uninstall.exe"
        ; the program's own files
      ${Else}
        StrCpy $R9 1
      ${EndIf}
    ${Else}
      StrCpy $R9 1
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; $R9: 0 when $INSTDIR may be installed into without a question, 3 when
; the program is installed in another folder ($R8 names it), 4 when the
; folder holds files of something else.
Function CheckInstallFolder
  Call RegisteredInstallFolder
  ${If} "$R8" != ""
    Push $R8
    Push $INSTDIR
    Call SameFolder
    ${If} $R9 = 1
      ; An upgrade in place.
      StrCpy $R9 0
      Return
    ${EndIf}
    StrCpy $R9 3
    Return
  ${EndIf}
  Call FolderHoldsOtherFiles
  ${If} $R9 = 1
    StrCpy $R9 4
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call WaitUntilProgramEnds
  ; A silent run has no folder page: /D= or the registered folder is final.
  ${If} ${Silent}
    Call CheckInstallFolder
    ${If} $R9 <> 0
      SetErrorLevel $R9
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; The folder page refuses another folder than the registered installation's
; and asks before a folder that holds files of something else.
Function DirectoryLeave
  Call CheckInstallFolder
  ${If} $R9 = 3
    MessageBox MB_OK|MB_ICONSTOP "$(InstalledElsewhere)"
    Abort
  ${ElseIf} $R9 = 4
    MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "$(FolderHoldsOtherFiles)" IDYES useFolder
    Abort
    useFolder:
  ${EndIf}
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

; $R9 = 1 when the path is a reparse point (a junction or a symbolic link)
; or cannot be examined, 2 when it is a plain folder, 0 for a plain file.
; Nothing is ever removed through a link: its target is not the program's.
Function un.KindOfEntry
  Exch $R0
  System::Call 'kernel32::GetFileAttributesW(w R0) i .R9'
  ${If} $R9 = -1
    StrCpy $R9 1
  ${Else}
    IntOp $R0 $R9 & 0x400
    ${If} $R0 <> 0
      StrCpy $R9 1
    ${Else}
      IntOp $R0 $R9 & 0x10
      ${If} $R0 <> 0
        StrCpy $R9 2
      ${Else}
        StrCpy $R9 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $R0
FunctionEnd

; Whether every character of $R0 from position $R1 (of $R2 characters) is a
; digit, hexadecimal ($R3 = 16) or decimal ($R3 = 10). $R9 = 1 or 0; an empty
; run is none.
Function un.AllDigits
  Push $R4
  Push $R5
  StrCpy $R9 0
  ${If} $R2 > 0
    StrCpy $R9 1
  ${EndIf}
  StrCpy $R4 0
  ${DoWhile} $R4 < $R2
    IntOp $R5 $R1 + $R4
    StrCpy $R5 $R0 1 $R5
    ${If} $R5 != "0"
      ; IntOp reads "0x" and hexadecimal digits, or decimal digits, up to the
      ; first other character: a character that is no digit reads as 0.
      ${If} $R3 = 16
        IntOp $R5 0x$R5 + 0
      ${Else}
        IntOp $R5 $R5 + 0
      ${EndIf}
      ${If} $R5 = 0
        StrCpy $R9 0
      ${EndIf}
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
  Pop $R5
  Pop $R4
FunctionEnd

; $R9 = 1 for the name that the program gives a file while writing it:
; "vlm", one to four hexadecimal digits, ".tmp" (GetTempFileNameW's form),
; in any case. Names are tested whole, never by a wildcard, which Windows
; also matches against 8.3 short names ("vlmbackup.tmpx" is VLMBAC~1.TMP).
Function un.IsWriteTemporaryName
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  StrCpy $R9 0
  StrLen $R2 $R0
  StrCpy $R1 $R0 3
  StrCpy $R3 $R0 "" -4
  ${If} $R2 >= 8
  ${AndIf} $R2 <= 11
  ${AndIf} $R1 == "vlm"
  ${AndIf} $R3 == ".tmp"
    StrCpy $R1 3
    IntOp $R2 $R2 - 7
    StrCpy $R3 16
    Call un.AllDigits
  ${EndIf}
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; $R9 = 1 for a file that an export writes in its working folder: the list
; pdflist.txt (and its temporary "vlm<hex>.tmp"), the combined temp.pdf, its
; temporary temp.pdf.tmp and a copy moved aside, "temp.pdf.<n>-<n>.old".
Function un.IsWorkingFileName
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R6
  Push $R7
  StrCpy $R9 0
  ${If} $R0 == "pdflist.txt"
  ${OrIf} $R0 == "temp.pdf"
  ${OrIf} $R0 == "temp.pdf.tmp"
    StrCpy $R9 1
  ${Else}
    Push $R0
    Call un.IsWriteTemporaryName
  ${EndIf}
  StrLen $R6 $R0
  StrCpy $R1 $R0 9
  StrCpy $R2 $R0 "" -4
  ${If} $R9 = 0
  ${AndIf} $R6 > 15
  ${AndIf} $R1 == "temp.pdf."
  ${AndIf} $R2 == ".old"
    ; The two numbers between, split at the first "-".
    StrCpy $R7 9
    IntOp $R6 $R6 - 4
    ${DoWhile} $R7 < $R6
      StrCpy $R1 $R0 1 $R7
      ${If} $R1 == "-"
        ${ExitDo}
      ${EndIf}
      IntOp $R7 $R7 + 1
    ${Loop}
    ${If} $R7 < $R6
      StrCpy $R1 9
      IntOp $R2 $R7 - 9
      StrCpy $R3 10
      Call un.AllDigits
      ${If} $R9 = 1
        IntOp $R1 $R7 + 1
        IntOp $R2 $R6 - $R1
        Call un.AllDigits
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $R7
  Pop $R6
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Removes the entry of exactly this long name in the folder, as the program's
; own pruning does: through a handle to the folder and one to the entry, not
; when it is a link, and not when it is read-only (its attribute is kept).
; NSIS's Delete looks the name up with FindFirstFile, which matches 8.3 short
; names as well, so a client's catalog named "REPORT~1.XLS" would take the
; user's "Report 2024.xlsx"; and it clears the read-only attribute first.
!macro REMOVE_FILE_IN FOLDER NAME
  VelmorUninstall::RemoveFileIn "${FOLDER}" "${NAME}"
  Pop $R9
!macroend

; Removes the folder when it is empty and no link.
!macro REMOVE_EMPTY_FOLDER FOLDER
  VelmorUninstall::RemoveEmptyFolder "${FOLDER}"
  Pop $R9
!macroend

; What the program itself writes beside its executable, and nothing else:
; the catalog files in DATA and the temporary files of a write cut short
; there, and in each export working folder PDF\<catalog name> (known by its
; list file, which every export writes first) the files that an export
; writes. Folders are removed only when that leaves them empty. A junction
; or link is never followed or removed: DATA, PDF or a working folder that
; is one is left alone, and so is a file that is one.
Function un.RemoveProgramData
  !insertmacro REMOVE_FILE_IN "$INSTDIR" "Velmor.INI"

  Push "$INSTDIR\DATA"
  Call un.KindOfEntry
  ${If} $R9 = 2
    FindFirst $0 $1 "$INSTDIR\DATA\*"
    ${DoWhile} $1 != ""
      Push "$INSTDIR\DATA\$1"
      Call un.KindOfEntry
      ${If} $R9 = 0
        Push $1
        Call un.IsWriteTemporaryName
        ${If} $R9 = 0
          Push "$INSTDIR\DATA\$1"
          Call un.IsCatalogFile
        ${EndIf}
        ${If} $R9 = 1
          !insertmacro REMOVE_FILE_IN "$INSTDIR\DATA" "$1"
        ${EndIf}
      ${EndIf}
      FindNext $0 $1
    ${Loop}
    FindClose $0
    !insertmacro REMOVE_EMPTY_FOLDER "$INSTDIR\DATA"
  ${EndIf}

  Push "$INSTDIR\PDF"
  Call un.KindOfEntry
  ${If} $R9 = 2
    FindFirst $0 $1 "$INSTDIR\PDF\*"
    ${DoWhile} $1 != ""
      Push "$INSTDIR\PDF\$1"
      Call un.KindOfEntry
      ${If} $R9 = 2
      ${AndIf} $1 != "."
      ${AndIf} $1 != ".."
      ${AndIf} ${FileExists} "$INSTDIR\PDF\$1\pdflist.txt"
        FindFirst $2 $3 "$INSTDIR\PDF\$1\*"
        ${DoWhile} $3 != ""
          Push "$INSTDIR\PDF\$1\$3"
          Call un.KindOfEntry
          ${If} $R9 = 0
            Push $3
            Call un.IsWorkingFileName
            ${If} $R9 = 1
              !insertmacro REMOVE_FILE_IN "$INSTDIR\PDF\$1" "$3"
            ${EndIf}
          ${EndIf}
          FindNext $2 $3
        ${Loop}
        FindClose $2
        !insertmacro REMOVE_EMPTY_FOLDER "$INSTDIR\PDF\$1"
      ${EndIf}
      FindNext $0 $1
    ${Loop}
    FindClose $0
    !insertmacro REMOVE_EMPTY_FOLDER "$INSTDIR\PDF"
  ${EndIf}
FunctionEnd

; $R9: the program that the Start-menu shortcut starts, read through the
; shell's own link object; empty when there is no shortcut or it cannot be
; read.
Function un.ShortcutTarget
  Push $0
  Push $1
  Push $2
  StrCpy $R9 ""
  System::Call 'ole32::CoInitialize(p 0)'
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r0'
  ${If} $0 = 0
    ; IShellLinkW: QueryInterface for IPersistFile, whose Load (5) reads
    ; the file; then GetPath (3).
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r0'
    ${If} $0 = 0
      System::Call '$2->5(w "${SHORTCUT}", i 0) i .r0'
      ${If} $0 = 0
        System::Call '$1->3(w .R9, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r0'
        ${If} $0 <> 0
          StrCpy $R9 ""
        ${EndIf}
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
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

  ; The shortcut and the Apps & Features entry belong to the registered
  ; installation: an uninstaller of a copy in another folder leaves them.
  Call un.ShortcutTarget
  Push $R9
  Push "$INSTDIR\${PROGRAM_EXE}"
  Call un.SameFolder
  ${If} $R9 = 1
    Delete "${SHORTCUT}"
  ${EndIf}
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  Push $0
  Push $INSTDIR
  Call un.SameFolder
  StrCpy $5 $R9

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
  ${If} $5 = 1
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
