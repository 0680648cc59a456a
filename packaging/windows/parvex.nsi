; The Windows installer: a per-user install of parvex.exe and parvex-cli.exe,
; with the licence (LICENSE.txt) and the third-party notices beside them,
; under %LOCALAPPDATA%\Programs\Parvex, a Start-menu shortcut and an entry in
; the user's list of programs. Needs no administrator rights.
;
; scripts/package-windows builds it; by hand:
;
;   makensis -INPUTCHARSET UTF8 -DPARVEX_EXE=$PWD/build/windows/src/parvex.exe \
;     -DPARVEX_CLI_EXE=$PWD/build/windows/src/parvex-cli.exe -DPARVEX_LICENSE=$PWD/LICENSE \
;     -DPARVEX_NOTICES=$PWD/THIRD-PARTY-NOTICES.txt -DVERSION=1.1.0 \
;     -DOUTFILE=$PWD/parvex-setup.exe packaging/windows/parvex.nsi
;
; (makensis works in this file's folder, hence the full paths.)
;
; Optional: -DCOMPRESSOR=lzma|zlib|bzip2|none (default lzma; none stores the
; files as they are) and -DSOLID=0 to compress each file on its own
; (default: all as one stream).
;
; /S installs or uninstalls without any window or question.

Unicode true
; The program is 64-bit only; a 64-bit installer also runs on a Wine
; without its 32-bit half.
Target amd64-unicode

!ifndef PARVEX_EXE | PARVEX_CLI_EXE | PARVEX_LICENSE | PARVEX_NOTICES | VERSION | OUTFILE
  !error "define PARVEX_EXE, PARVEX_CLI_EXE, PARVEX_LICENSE, PARVEX_NOTICES, VERSION and OUTFILE (see the top of this file)"
!endif
!define /ifndef COMPRESSOR lzma
!define /ifndef SOLID 1
!if "${COMPRESSOR}" == "none"
  SetCompress off
!else if ${SOLID} = 1
  SetCompressor /SOLID /FINAL ${COMPRESSOR}
!else
  SetCompressor /FINAL ${COMPRESSOR}
!endif

!define PRODUCT_NAME "帕维克 Parvex"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Parvex"
; The program writes this value itself when "start with the system" is on.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Parvex"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Parvex"
; An update installed over an earlier copy goes where that copy is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
ManifestDPIAware true
BrandingText "${PRODUCT_NAME} ${VERSION}"

; Windows wants four numbers here; the version has three.
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "Kelm"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Kelm"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "..\..\icons\icon.ico"
!define MUI_UNICON "..\..\icons\icon.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\parvex.exe"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used when the system's matches neither;
; the program itself starts in Chinese too.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString InUse ${LANG_SIMPCHINESE} "无法删除 $INSTDIR 中的 ${PRODUCT_NAME}：它可能正在运行。请退出它（包括托盘图标）后重试。"
LangString InUse ${LANG_ENGLISH} "${PRODUCT_NAME} in $INSTDIR cannot be removed: it may be running. Quit it (including its tray icon) and try again."

; Puts a new copy of one program file in place. A running program's file
; cannot be overwritten or deleted, but it can be renamed: the old one moves
; to "<name>.old", which the program removes the next time it starts (its
; own updater leaves the same name behind).
!macro PutProgramFile SOURCE NAME
  Delete "$INSTDIR\${NAME}.old"
  Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
  ClearErrors
  File "/oname=${NAME}" "${SOURCE}"
  ; A file that cannot be written asks the user; a silent install skips it
  ; without a word and would report success with the old program in place.
  ${If} ${Errors}
  ${AndIf} ${Silent}
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\${NAME}.old"
!macroend

Section "Parvex"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro PutProgramFile "${PARVEX_EXE}" "parvex.exe"
  !insertmacro PutProgramFile "${PARVEX_CLI_EXE}" "parvex-cli.exe"
  File "/oname=LICENSE.txt" "${PARVEX_LICENSE}"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${PARVEX_NOTICES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\parvex.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kelm"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\parvex.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the list of programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Stops the uninstaller, before it has changed anything, while the program
; file NAME runs: its file could not be deleted, and a half-removed program
; would be left behind. Once the user quits the program, running the
; uninstaller again finishes the job.
!macro un.StopIfRunning NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    ; Windows lets nobody open a running program's file for writing.
    FileOpen $0 "$INSTDIR\${NAME}" a
    ${If} ${Errors}
      MessageBox MB_OK|MB_ICONSTOP "$(InUse)" /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

Section "Uninstall"
  SetShellVarContext current
  !insertmacro un.StopIfRunning "parvex.exe"
  !insertmacro un.StopIfRunning "parvex-cli.exe"
  ; An old copy still running after an update moved it aside.
  !insertmacro un.StopIfRunning "parvex.exe.old"
  !insertmacro un.StopIfRunning "parvex-cli.exe.old"
  Delete "$INSTDIR\parvex.exe"
  Delete "$INSTDIR\parvex-cli.exe"
  ; What an update or a reinstall over a running copy left behind.
  Delete "$INSTDIR\parvex.exe.old"
  Delete "$INSTDIR\parvex-cli.exe.old"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only if empty: the user may have put files of their own there.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Start with the system would otherwise point at a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"

  ; The user's data folder %APPDATA%\com.kelm.parvex (settings, recipes,
  ; undo history, logs) is deliberately kept: it is the user's work, and a
  ; later install picks it up again.
SectionEnd
